/*
 * Checks how the Sophos Central records for tenants, firewalls, billing lines, endpoints, tokens
 * and whoami answers decode. Each test decodes a JSON text into a record and compares the fields
 * the run reads. Keys it does not read are skipped whatever their type, while a type mismatch in a
 * read field fails the result yet leaves the rest decoded. Counts are kept as raw JSON and judged
 * by countOf, which accepts only whole numbers from zero to one billion.
 */
#include <gtest/gtest.h>

#include "sophos/records.hpp"

namespace sophos {
namespace {

using platform::ErrorKind;
using platform::json::decode;
using platform::json::wellFormed;

// Gives the error text for a failed result and an empty string for success, so assertion messages
// stay empty when the decode passes.
std::string why(const platform::Result<void>& result) {
  return result ? std::string() : result.error().message();
}

TEST(TenantRecord, FillsWhatTheRunReadsAndSkipsEverythingElse) {
  TenantPage page;
  // Keys the run does not read are skipped whatever their type.
  const auto result = decode(R"({"items":[{
    "sf_id_workstation":1,"sf_account_id":["x"],"id":"t1","name":"Acme","dataGeography":7,
    "serversCount":3,"workstationsCount":4,"productDescriptionServer":"g",
    "productDescriptionWorkstation":"h","productCodeServer":"i","productCodeWorkstation":"j",
    "dataRegion":{"eu":1},"billingType":"usage","partner":"p","organization":5,
    "apiHost":"https://api-eu01.central.sophos.com","lastSeenAt":12,
    "unknown":{"deep":[1,2]}}],
    "pages":{"current":"1","size":100,"maxSize":1000,"total":7}})",
                             page);
  ASSERT_TRUE(result.ok()) << why(result);
  ASSERT_EQ(page.items.size(), 1u);
  const TenantItem& t = page.items[0];
  EXPECT_EQ(t.id, "t1");
  EXPECT_EQ(t.name, "Acme");
  // The count fields keep the raw value and are read through countOf; 3 and 4 pass as whole
  // numbers in range.
  EXPECT_EQ(countOf(t.serversCount), 3);
  EXPECT_EQ(countOf(t.workstationsCount), 4);
  // The four product strings joined in order must read "ghij", which shows that each lands in its
  // own field.
  EXPECT_EQ(t.productDescriptionServer + t.productDescriptionWorkstation + t.productCodeServer +
                t.productCodeWorkstation,
            "ghij");
  EXPECT_EQ(t.billingType, "usage");
  EXPECT_EQ(t.apiHost, "https://api-eu01.central.sophos.com");
  // pages.total reads as 7 although pages.current is a string, so unread sibling keys do not fail
  // the page.
  EXPECT_EQ(page.pages.total, 7);
}

TEST(TenantRecord, ApiHostKeyMatchesInAnyCase) {
  // Each spelling of the apiHost key must fill the same field.
  for (const char* key : {"apiHost", "APIHOST", "ApiHost"}) {
    SCOPED_TRACE(key);
    TenantItem tenant;
    EXPECT_TRUE(decode(std::string(R"({")") + key + R"(":"https://h"})", tenant).ok());
    EXPECT_EQ(tenant.apiHost, "https://h");
  }
}

TEST(FirewallRecord, FillsWhatTheRunReads) {
  FirewallPage page;
  const auto result = decode(R"({"items":[{
    "id":"fw1","cluster":{"id":"c1","mode":"activePassive","status":"ok",
      "peers":[{"id":"fw2","serialNumber":"S2"}]},
    "tenant":{"id":"t1","name":"from list"},"serialNumber":"S1","group":{"id":"g1","name":"Sites"},
    "hostname":"fw.local","name":"Paris","externalIpv4Addresses":["1.2.3.4","5.6.7.8"],
    "firmwareVersion":"SFOS 19.5","model":"XGS2100","status":{"managing":"approved",
      "reporting":"approved","connected":true,"suspended":true},
    "statusChangedAt":1,"capabilities":"none",
    "createdAt":"2025-06-07T08:09:10.5+02:00","updatedAt":false
  }]})",
                             page);
  ASSERT_TRUE(result.ok()) << why(result);
  ASSERT_EQ(page.items.size(), 1u);
  const FirewallItem& f = page.items[0];
  EXPECT_EQ(f.id, "fw1");
  // mode, status and peers nest inside cluster; the joined text checks each of them.
  EXPECT_EQ(f.cluster.id + "/" + f.cluster.mode + "/" + f.cluster.status, "c1/activePassive/ok");
  ASSERT_EQ(f.cluster.peers.size(), 1u);
  EXPECT_EQ(f.cluster.peers[0].id + "/" + f.cluster.peers[0].serialNumber, "fw2/S2");
  EXPECT_EQ(f.serialNumber, "S1");
  EXPECT_EQ(f.name, "Paris");
  EXPECT_EQ(f.externalIpv4Addresses, (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  EXPECT_EQ(f.firmwareVersion, "SFOS 19.5");
  EXPECT_EQ(f.model, "XGS2100");
  // connected and suspended inside status are read as booleans; the managing and reporting strings
  // beside them are skipped.
  EXPECT_TRUE(f.status.connected);
  EXPECT_TRUE(f.status.suspended);
  // The wall-clock digits and the offset written are kept.
  const platform::Timestamp& c = f.createdAt;
  // For 08:09:10.5+02:00 the fields keep the local 8:09:10, the .5 second as 500000000
  // nanoseconds, and offsetSeconds 2 × 3600 = 7200.
  EXPECT_EQ((std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond,
                              c.offsetSeconds}),
            (std::vector<int>{2025, 6, 7, 8, 9, 10, 500000000, 7200}));
}

TEST(FirewallRecord, CreatedAtValues) {
  struct Case {
    const char* name;
    const char* createdAt;
    bool ok;
    int hour;
    int offsetSeconds;
  };
  // A null createdAt succeeds and keeps the zero time. An empty string, a time without an offset
  // and a number are mismatches that fail the result.
  const Case cases[] = {
      {"null keeps the zero time", "null", true, 0, 0},
      {"Z is UTC", R"("2026-03-05T10:00:00Z")", true, 10, 0},
      {"offset kept", R"("2026-03-05T10:00:00+02:00")", true, 10, 7200},
      {"empty string is a mismatch", R"("")", false, 0, 0},
      {"no offset is a mismatch", R"("2026-03-05T10:00:00")", false, 0, 0},
      {"number is a mismatch", "1700000000", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirewallPage page;
    // Keys after the timestamp and the next element are still decoded.
    const auto result = decode(std::string(R"({"items":[{"id":"a","createdAt":)") + c.createdAt +
                                   R"(,"model":"XGS"},{"id":"b"}],"pages":{"total":2}})",
                               page);
    // ok follows the case, but even a failing createdAt leaves both items, the model after it and
    // the page total decoded.
    EXPECT_EQ(result.ok(), c.ok) << why(result);
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].model, "XGS");
    EXPECT_EQ(page.items[1].id, "b");
    EXPECT_EQ(page.pages.total, 2);
    EXPECT_EQ(page.items[0].createdAt.hour, c.hour);
    EXPECT_EQ(page.items[0].createdAt.offsetSeconds, c.offsetSeconds);
    // Only the null and mismatch cases leave hour 0, so isZero must hold just when the expected
    // hour is 0; the Z case gives hour 10 with offset 0.
    EXPECT_EQ(page.items[0].createdAt.isZero(), c.hour == 0);
  }
}

TEST(BillingRecord, OnlyAMismatchInAFieldTheRunReadsIsAnError) {
  struct Case {
    const char* name;
    const char* line;
    bool ok;
  };
  // The first line carries a numeric contactZip, a numeric billingStartDate and a null sku, and it
  // still decodes. A numeric productCode fails the decode.
  const Case cases[] = {
      {"zip as a number, as Sophos Central may send it",
       R"({"contactZip":75001,"billingStartDate":20260201,"sku":null,"productGroup":"Server",)"
       R"("billableQuantity":12,"productCode":"CSP","productDescription":"Central Server"})",
       true},
      {"quantity as text: kept as written, judged by countOf",
       R"({"productGroup":"Server","billableQuantity":"12"})", true},
      {"product code as a number", R"({"productGroup":"Server","productCode":5})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BillingUsage usage;
    const auto result = decode(std::string(R"({"items":[)") + c.line + "]}", usage);
    // wellFormed holds in every case, so a field mismatch is reported apart from a body that is
    // not JSON.
    EXPECT_TRUE(wellFormed(result));
    EXPECT_EQ(result.ok(), c.ok) << why(result);
    if (!c.ok) {
      EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
    }
    // Even a failed decode keeps the item and its productGroup.
    ASSERT_EQ(usage.items.size(), 1u);
    EXPECT_EQ(usage.items[0].productGroup, "Server");
  }
  BillingUsage usage;
  // cases[0] is decoded again to check its values: billableQuantity 12 passes countOf, and the
  // product code and description are kept.
  ASSERT_TRUE(decode(std::string(R"({"items":[)") + cases[0].line + "]}", usage).ok());
  const BillingLine& line = usage.items[0];
  EXPECT_EQ(countOf(line.billableQuantity), 12);
  EXPECT_EQ(line.productCode + "/" + line.productDescription, "CSP/Central Server");
}

TEST(CountValue, OnlyAWholeNumberFromZeroToOneBillionIsACount) {
  struct Case {
    const char* json; ///< the value as the answer writes it; empty: absent
    std::optional<std::int64_t> count;
  };
  // An absent value counts as 0, and so do null and -0. 1000000001 is above the one-billion bound,
  // and fractions, exponents even as 1.0 or 1e3, strings, booleans, arrays and numbers past 64
  // bits give nullopt.
  const Case cases[] = {
      {"", 0},
      {"null", 0},
      {"0", 0},
      {"12", 12},
      {"1000000000", 1'000'000'000},
      {"1000000001", std::nullopt},
      {"-1", std::nullopt},
      {"-0", 0},
      {"1.5", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1e300", std::nullopt},
      {"\"12\"", std::nullopt},
      {"true", std::nullopt},
      {"[12]", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"123456789012345678901234567890", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    BillingLine line;
    // An empty json field means the key is left out, giving the body {}.
    const std::string body = *c.json ? std::string(R"({"billableQuantity":)") + c.json + "}" : "{}";
    // The decode succeeds in every case because billableQuantity keeps the raw text; only countOf
    // judges it, and the raw json is printed on a mismatch.
    ASSERT_TRUE(decode(body, line).ok());
    EXPECT_EQ(countOf(line.billableQuantity), c.count) << line.billableQuantity.json;
  }
}

TEST(EndpointRecord, OsDecidesTheCountAndNoOsMeansWorkstation) {
  EndpointPage page;
  const auto result = decode(R"({"items":[{
    "id":"e1","type":"computer","hostname":"pc-1","health":{"overall":"good"},
    "os":{"isServer":true,"platform":"windows","majorVersion":"10"},
    "ipv4Addresses":"10.0.0.1","tamperProtectionEnabled":"yes"},
    {"id":"e2","hostname":"pc-2"}]})",
                             page);
  // The decode succeeds although ipv4Addresses is a string and tamperProtectionEnabled is "yes",
  // so those values do not fail it.
  ASSERT_TRUE(result.ok()) << why(result);
  ASSERT_EQ(page.items.size(), 2u);
  // The first item's os.isServer is true; the second has no os, so isServer stays false.
  EXPECT_TRUE(page.items[0].os.isServer);
  EXPECT_FALSE(page.items[1].os.isServer);
}

TEST(AccessRecords, TokenAndWhoamiFill) {
  TokenAnswer token;
  // expires_in written as a string does not fail the token decode; only access_token is checked.
  EXPECT_TRUE(decode(R"({"access_token":"tok","errorCode":"e","expires_in":"3600",
    "refresh_token":"r","token_type":"bearer","trackingId":"x"})",
                     token)
                  .ok());
  EXPECT_EQ(token.accessToken, "tok");

  WhoamiAnswer whoami;
  // The nested apiHosts object with a mixed array decodes without error; id is the field checked.
  EXPECT_TRUE(decode(R"({"id":"p1","idType":"partner",
    "apiHosts":{"global":"https://api.central.sophos.com","dataRegion":{"eu":[1,"x"]}}})",
                     whoami)
                  .ok());
  EXPECT_EQ(whoami.id, "p1");
}

TEST(Records, BodyThatIsNotJsonLeavesEverythingEmpty) {
  TokenAnswer token;
  TenantPage tenants;
  // A body that is not JSON is not well formed, and both records stay at their defaults: empty
  // token, no items, total 0.
  EXPECT_FALSE(wellFormed(decode("Unauthorized", token)));
  EXPECT_FALSE(wellFormed(decode("Unauthorized", tenants)));
  EXPECT_EQ(token.accessToken, "");
  EXPECT_TRUE(tenants.items.empty());
  EXPECT_EQ(tenants.pages.total, 0);
}

} // namespace
} // namespace sophos
