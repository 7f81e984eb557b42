/*
 * Tests collectInventory against a scripted transport. After the token and whoami answers, it
 * pages through the partner's tenants. Then, one tenant at a time, it asks for billing usage for
 * 'usage' tenants or counts endpoints for the others, and reads each tenant's firewalls.
 * Expectations compare the exact request sequence the fake records, the inventory built, and the
 * fatal output when a page is refused, unreadable or aimed at a host outside Sophos. Tenant,
 * endpoint and firewall lists are paged 100 at a time with pageTotal, up to 10,000 pages.
 */
#include <gtest/gtest.h>

#include "scripted_test.hpp"
#include "sophos/collect.hpp"
#include "support/fatal_output.hpp"

namespace sophos {
namespace {

using support::answer;
using support::regexLiteral;
using support::transportFailure;
using support::withStdoutOnStderr;

const std::string tenantsURL = "https://api.central.sophos.com/partner/v1/tenants?page=";
const std::string pageTail = "&pageSize=100&pageTotal=true";

// The described text of a Sophos GET: the JSON content type, bearer token tok, then one scoping
// header, X-Partner-ID for partner lists or X-Tenant-ID for a tenant's own lists.
std::string sophosGet(const std::string& url, const std::string& key, const std::string& value) {
  return "GET " + url + "\nContent-Type: application/json; charset=utf-8\n" +
         "Authorization: Bearer tok\n" + key + ": " + value;
}

std::string tenantsPage(int page) {
  return sophosGet(tenantsURL + std::to_string(page) + pageTail, "X-Partner-ID", "p1");
}

std::string tenantGet(const std::string& host, const std::string& list, const std::string& tenant,
                      int page) {
  return sophosGet(host + list + "?page=" + std::to_string(page) + pageTail, "X-Tenant-ID", tenant);
}

/// The answers of the token and whoami requests.
std::vector<platform::Response> loggedIn() {
  return {answer(200, R"({"access_token":"tok"})"), answer(200, R"({"id":"p1"})")};
}

class CollectionTest : public sophostest::ScriptedTest {
protected:
  // Prepends the token and whoami answers, so a test lists only what follows the login. Each reset
  // also clears the requests recorded before it, as the exact counts after a second script show.
  void script(std::vector<platform::Response> answers) {
    std::vector<platform::Response> all = loggedIn();
    all.insert(all.end(), answers.begin(), answers.end());
    fake.reset(std::move(all));
  }
};

TEST_F(CollectionTest, CollectsTenantsCountsAndFirewallsInOrder) {
  // Page 1 has t0, which has no apiHost and is dropped without any request, and a second 't1 &a',
  // which is dropped in favour of the first. Page 2 repeats t2 the same way.
  script({
      answer(200, R"({"items":[
        {"id":"t1 &a","name":"Usage Co","billingType":"usage","apiHost":"https://eu1.central.sophos.com"},
        {"id":"t0","name":"No host","billingType":"usage"},
        {"id":"t2","name":"Devices","billingType":"trial","apiHost":"https://us2.central.sophos.com","dataRegion":5},
        {"id":"t1 &a","name":"Duplicate","billingType":"trial","apiHost":"https://other"}],
        "pages":{"current":1,"total":2}})"),
      answer(200, R"({"items":[
        {"id":"t3","name":"Capital","billingType":"Usage","apiHost":"https://eu3.central.sophos.com","serversCount":9},
        {"id":"t2","name":"Devices again","apiHost":"https://other"}],
        "pages":{"current":2,"total":2}})"),
      // t1: billing usage; of two "Server" lines the later wins, "server" is a workstation line.
      answer(200, R"({"items":[
        {"productGroup":"Server","billableQuantity":2,"productCode":"S1","productDescription":"old"},
        {"productGroup":"server","billableQuantity":7,"productCode":"W","productDescription":"ws"},
        {"productGroup":"Server","billableQuantity":5,"productCode":"S2","productDescription":"new"}
        ]})"),
      answer(200, R"({"items":[{"id":"fw1","tenant":{"name":"stale"}},{"id":"fw2"}],
        "pages":{"total":1}})"),
      // t2: two endpoint pages; an endpoint without "os" is a workstation.
      answer(200, R"({"items":[{"os":{"isServer":true}},{"os":{"isServer":false}},{"id":"no-os"}],
        "pages":{"total":2}})"),
      answer(200, R"({"items":[{"os":{"isServer":true}}],"pages":{"total":2}})"),
      // A mismatch inside a valid page is ignored; no pages block ends the paging.
      answer(200, R"({"items":[{"id":"fw3","model":42}]})"),
      // t3: "Usage" is not "usage": devices are counted, zero included.
      answer(200, R"({"items":[],"pages":{"total":0}})"),
      answer(200, R"({"items":[],"pages":{"total":1}})"),
  });

  const platform::Result<inventory::Inventory> collected =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime);
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  const inventory::Inventory& data = *collected;

  // The token request is described from what was recorded, since its form is tested elsewhere; its
  // URL is checked below. The empty check keeps the index from running past an empty vector before
  // the ASSERT.
  std::vector<std::string> expected{
      fake.requests.empty() ? "" : support::describe(fake.requests[0]),
      "GET https://api.central.sophos.com/whoami/v1\n"
      "Content-Type: application/json; charset=utf-8\nAuthorization: Bearer tok",
      tenantsPage(1),
      tenantsPage(2),
      sophosGet("https://api.central.sophos.com/partner/v1/billing/usage/2026/2"
                "?pageSize=1000&accountId=t1+%26a&pageTotal=true",
                "X-Partner-ID", "p1"),
      tenantGet("https://eu1.central.sophos.com", "/firewall/v1/firewalls", "t1 &a", 1),
      tenantGet("https://us2.central.sophos.com", "/endpoint/v1/endpoints", "t2", 1),
      tenantGet("https://us2.central.sophos.com", "/endpoint/v1/endpoints", "t2", 2),
      tenantGet("https://us2.central.sophos.com", "/firewall/v1/firewalls", "t2", 1),
      tenantGet("https://eu3.central.sophos.com", "/endpoint/v1/endpoints", "t3", 1),
      tenantGet("https://eu3.central.sophos.com", "/firewall/v1/firewalls", "t3", 1),
  };
  // The order shows both tenant pages before any tenant. A usage tenant gets its billing on the
  // partner host, with its id escaped as t1+%26a and no endpoint request; the other tenants get
  // endpoints before firewalls.
  EXPECT_EQ(fake.described(), expected);
  ASSERT_FALSE(fake.requests.empty());
  EXPECT_EQ(fake.requests[0].url, "https://id.sophos.com/api/v2/oauth2/token");

  ASSERT_EQ(data.tenants.size(), 3u);
  const inventory::Tenant& usage = data.tenants[0];
  EXPECT_EQ(usage.id + "|" + usage.name, "t1 &a|Usage Co");
  // The later 'Server' line wins (S2 with 5), and 'server' in lower case fills the workstation
  // line (W with 7).
  EXPECT_EQ(usage.servers.count, 5);
  EXPECT_EQ(usage.servers.productCode + "|" + usage.servers.productDescription, "S2|new");
  EXPECT_EQ(usage.workstations.count, 7);
  EXPECT_EQ(usage.workstations.productCode + "|" + usage.workstations.productDescription, "W|ws");
  const inventory::Tenant& devices = data.tenants[1];
  EXPECT_EQ(devices.name, "Devices");
  // t2's devices come from two endpoint pages: isServer true twice gives 2 servers, and isServer
  // false plus the endpoint without os give 2 workstations. Counted devices leave productCode
  // empty.
  EXPECT_EQ(devices.servers.count, 2);
  EXPECT_EQ(devices.workstations.count, 2);
  EXPECT_EQ(devices.servers.productCode, "");
  const inventory::Tenant& capital = data.tenants[2];
  EXPECT_EQ(capital.id, "t3");
  // t3's 'Usage' is not 'usage', so its serversCount of 9 is ignored and the empty endpoint list
  // gives zero.
  EXPECT_EQ(capital.servers.count, 0);
  EXPECT_EQ(capital.workstations.count, 0);
  for (const inventory::Tenant& tenant : data.tenants)
    EXPECT_EQ(tenant.seenAt, clockTime(2026, 3)) << tenant.id;

  ASSERT_EQ(data.firewalls.size(), 3u);
  const auto owner = [](const inventory::Firewall& f) {
    return f.id + "|" + f.tenantId + "|" + f.tenantName;
  };
  // The owner comes from the tenant being read, not from the firewall's own tenant object
  // ('stale').
  EXPECT_EQ(owner(data.firewalls[0]), "fw1|t1 &a|Usage Co");
  EXPECT_EQ(owner(data.firewalls[1]), "fw2|t1 &a|Usage Co");
  EXPECT_EQ(owner(data.firewalls[2]), "fw3|t2|Devices");
}

TEST_F(CollectionTest, NoTenantsMeansNoFurtherRequest) {
  script({answer(200, R"({"items":[],"pages":{"current":1,"total":0}})")});
  const platform::Result<inventory::Inventory> data =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime);
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_TRUE(data->tenants.empty());
  EXPECT_TRUE(data->firewalls.empty());
  // Token, whoami and the one empty tenant page: with no tenant, nothing else is asked.
  EXPECT_EQ(fake.requests.size(), 3u);
}

TEST_F(CollectionTest, OneHundredAndFiftyFirewallsComeFromTwoPages) {
  // Builds a page with ids fw<first> up to fw<first+count-1> that claims two pages in total.
  auto firewallPage = [](int first, int count) {
    std::string body = R"({"items":[)";
    for (int i = first; i < first + count; ++i)
      body += (i > first ? "," : "") + std::string(R"({"id":"fw)") + std::to_string(i) + "\"}";
    return body + R"(],"pages":{"total":2}})";
  };
  // t1 has no billingType, so its endpoints are asked (empty) before the two firewall pages of 100
  // and 50.
  script({
      answer(200,
             R"({"items":[{"id":"t1","name":"Big","apiHost":"https://h.central.sophos.com"}]})"),
      answer(200, R"({"items":[],"pages":{"total":0}})"),
      answer(200, firewallPage(0, 100)),
      answer(200, firewallPage(100, 50)),
  });
  const platform::Result<inventory::Inventory> data =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime);
  ASSERT_TRUE(data.ok()) << data.error().message();
  ASSERT_EQ(data->firewalls.size(), 150u);
  EXPECT_EQ(data->firewalls.front().id, "fw0");
  EXPECT_EQ(data->firewalls.back().id, "fw149");
}

TEST_F(CollectionTest, ExpiredTokenIsRenewedOnceAndTheCallRepeated) {
  const auto bearerOf = [](const platform::Request& r) { return *r.header("Authorization"); };
  const auto expired = answer(401, R"({"error":"unauthorized"})");
  const auto renewed = answer(200, R"({"access_token":"tok2"})");
  const auto usageTenant = answer(
      200,
      R"({"items":[{"id":"t1","billingType":"usage","apiHost":"https://h.central.sophos.com"}]})");

  // Expired on the tenant list, then again on the firewalls with the renewed token.
  script({expired, renewed, usageTenant, answer(200, R"({"items":[]})"), expired,
          answer(200, R"({"access_token":"tok3"})"), answer(200, R"({"items":[{"id":"fw1"}]})")});
  const platform::Result<inventory::Inventory> data =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime);
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->firewalls.size(), 1u);
  std::vector<std::string> bearers;
  for (const platform::Request& r : fake.requests)
    bearers.push_back(r.url.starts_with("https://id.sophos.com") ? "token request" : bearerOf(r));
  // The requests are: token, whoami, tenants with tok refused, renewal, tenants again with tok2,
  // billing and firewalls with tok2 with the firewalls refused, renewal, then the firewalls again
  // with tok3.
  EXPECT_EQ(bearers, (std::vector<std::string>{"token request", "Bearer tok", "Bearer tok",
                                               "token request", "Bearer tok2", "Bearer tok2",
                                               "Bearer tok2", "token request", "Bearer tok3"}));
  // Requests 6 and 8 are the same firewall page, so the refused call is repeated rather than
  // skipped.
  EXPECT_EQ(fake.requests.at(6).url, fake.requests.at(8).url);

  // A second 401 right after a renewal is a refused page, as any refusal.
  script({expired, renewed, expired});
  // The renewal is logged first; then the second 401 on tenant page 1 is fatal.
  EXPECT_EXIT(
      withStdoutOnStderr([&] {
        support::endOnError(collectInventory(fake, "id", "s", sophostest::oneTenantAtATime));
      }),
      testing::ExitedWithCode(1),
      "Jeton d'accès Sophos Central expiré : demande d'un nouveau jeton\n.*\\[FTAL\\].*" +
          regexLiteral("Réponse refusée par Sophos Central pour '" + tenantsURL + "1" + pageTail +
                       "' : code HTTP 401"));
}

TEST_F(CollectionTest, IncompleteDataIsFatal) {
  const std::string firstTenants = tenantsURL + "1" + pageTail;
  const std::string billingURL = "https://api.central.sophos.com/partner/v1/billing/usage/2026/2"
                                 "?pageSize=1000&accountId=t1&pageTotal=true";
  const auto usageTenant = answer(
      200,
      R"({"items":[{"id":"t1","billingType":"usage","apiHost":"https://h.central.sophos.com"}]})");
  const auto deviceTenant =
      answer(200, R"({"items":[{"id":"t1","apiHost":"https://h.central.sophos.com"}]})");
  const auto noEndpoints = answer(200, R"({"items":[]})");
  // refused and unreadable build the expected fatal line. regexLiteral is applied to the URL text
  // so its '?', '&' and '.' match as written.
  auto refused = [](const std::string& url, long status) {
    return "\\[FTAL\\].*" + regexLiteral("Réponse refusée par Sophos Central pour '" + url +
                                         "' : code HTTP " + std::to_string(status));
  };
  auto unreadable = [](const std::string& url) {
    return "\\[FTAL\\].*" +
           regexLiteral("Réponse illisible de Sophos Central pour '" + url + "' : json: ");
  };
  struct Case {
    const char* name;
    std::vector<platform::Response> answers;
    std::string output;
  };
  // Any status outside 200–299 on any list is fatal, naming the URL and status, and a page that is
  // not JSON is fatal as unreadable. A type mismatch on billableQuantity, a field the run reads,
  // is fatal too, unlike the ignored 'model' mismatch in the earlier firewall page. Billing
  // failures print an [ERRO] line before the fatal one.
  const Case cases[] = {
      {"tenant page 1 refused", {answer(503, "busy")}, refused(firstTenants, 503)},
      {"tenant page 2 refused",
       {answer(200, R"({"items":[{"id":"t0"}],"pages":{"total":3}})"), answer(500, "")},
       refused(tenantsURL + "2" + pageTail, 500)},
      {"tenant status 300", {answer(300, "{}")}, refused(firstTenants, 300)},
      {"tenant page not JSON", {answer(200, "<html>")}, unreadable(firstTenants)},
      {"tenant page transport failure",
       {transportFailure("Failed to connect to api.central.sophos.com")},
       "\\[FTAL\\].*Failed to connect to api\\.central\\.sophos\\.com"},
      {"billing refused: error line, then fatal line",
       {usageTenant, answer(403, "Forbidden")},
       "\\[ERRO\\].*request billing from account 't1' through an error : 'Forbidden'\n.*" +
           refused(billingURL, 403)},
      {"billing with a mismatch in a field the run reads: error line, then fatal line",
       {usageTenant,
        answer(200, R"({"items":[{"productGroup":"Server","billableQuantity":"12"}]})")},
       "\\[ERRO\\].*unmarshall result billing failed : json: cannot decode.*\n.*" +
           unreadable(billingURL)},
      {"billing not JSON",
       {usageTenant, answer(200, "")},
       "unmarshall result billing failed : json: .*\n.*" + unreadable(billingURL)},
      {"endpoint page refused",
       {deviceTenant, answer(404, "")},
       refused("https://h.central.sophos.com/endpoint/v1/endpoints?page=1" + pageTail, 404)},
      {"endpoint status 199",
       {deviceTenant, answer(199, "{}")},
       refused("https://h.central.sophos.com/endpoint/v1/endpoints?page=1" + pageTail, 199)},
      {"endpoint page not JSON",
       {deviceTenant, answer(200, "Unauthorized")},
       unreadable("https://h.central.sophos.com/endpoint/v1/endpoints?page=1" + pageTail)},
      {"firewall page 2 refused",
       {deviceTenant, noEndpoints, answer(200, R"({"items":[{"id":"fw1"}],"pages":{"total":2}})"),
        answer(502, "")},
       refused("https://h.central.sophos.com/firewall/v1/firewalls?page=2" + pageTail, 502)},
      {"firewall page not JSON",
       {deviceTenant, noEndpoints, answer(200, R"({"items":[)")},
       unreadable("https://h.central.sophos.com/firewall/v1/firewalls?page=1" + pageTail)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.answers);
    EXPECT_EXIT(withStdoutOnStderr([&] {
                  support::endOnError(
                      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime));
                }),
                testing::ExitedWithCode(1), c.output);
  }
}

TEST_F(CollectionTest, TokensGoOnlyToSophosHostsOverHttps) {
  struct Case {
    std::string apiHost;
    std::string named; ///< scheme and host in the error; empty: accepted
  };
  // Refused: plain http, a sophos.com name followed by another domain, .sophos.com only in the
  // path, a user part before '@', bare sophos.com, and a host with '_'. The error names only the
  // scheme and host that were read. Accepted: an upper-case scheme and host, and an explicit :443.
  const Case cases[] = {
      {"http://api-eu01.central.sophos.com", "http://api-eu01.central.sophos.com"},
      {"https://api-us01.central.sophos.com.evil.example",
       "https://api-us01.central.sophos.com.evil.example"},
      {"https://evil.example/.sophos.com", "https://evil.example"},
      {"https://api.central.sophos.com@evil.example", "https://evil.example"},
      {"https://sophos.com", "https://sophos.com"},
      {"https://api_eu01.sophos.com", "https://api_eu01.sophos.com"},
      {"api-eu01.central.sophos.com", ""},
      {"HTTPS://API-EU01.Central.Sophos.COM", ""},
      {"https://api-eu01.central.sophos.com:443", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apiHost);
    // The refused tenant comes second: nothing is asked for the first one either.
    script({answer(200, R"({"items":[{"id":"t0","apiHost":"https://api.central.sophos.com"},
                                     {"id":"t1","apiHost":")" +
                            c.apiHost + R"("}]})"),
            answer(200, R"({"items":[]})"), answer(200, R"({"items":[]})"),
            answer(200, R"({"items":[]})"), answer(200, R"({"items":[]})")});
    const platform::Result<inventory::Inventory> data =
        collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime);
    // The host with no scheme is refused with an empty name. Its named field is empty like the
    // accepted rows', so it is picked out by how it starts.
    if (c.apiHost.starts_with("api-eu01")) {
      ASSERT_FALSE(data.ok());
      EXPECT_EQ(data.error().message(), "Le tenant 't1' a une adresse d'API refusée : '' "
                                        "(https:// et un hôte en .sophos.com attendus)");
    } else if (c.named.empty()) {
      EXPECT_TRUE(data.ok()) << data.error().message();
      // Accepted: login, the tenant page, then endpoints and firewalls for t0 and for t1, seven
      // requests in all.
      EXPECT_EQ(fake.requests.size(), 7u);
      continue;
    } else {
      ASSERT_FALSE(data.ok());
      EXPECT_EQ(data.error().message(), "Le tenant 't1' a une adresse d'API refusée : '" + c.named +
                                            "' (https:// et un hôte en .sophos.com attendus)");
    }
    // Every apiHost is checked before any tenant request, so only login and the tenant page were
    // sent, not even t0's lists.
    EXPECT_EQ(fake.requests.size(), 3u);
  }
}

TEST_F(CollectionTest, PagingStopsAtAnEmptyPageOrTenThousandPages) {
  // The total claims 2^63−1 pages. Paging here ends on an empty page or at the 10,000-page limit,
  // never on this number.
  const std::string endless = R"(,"pages":{"current":1,"total":9223372036854775807}})";
  const std::string oneTenant =
      R"({"items":[{"id":"t1","apiHost":"https://h.central.sophos.com"}])" + endless;
  const std::string emptyPage = R"({"items":[])" + endless;

  // Every list stops at its first page without items, whatever total it claims.
  script({answer(200, oneTenant), answer(200, emptyPage), answer(200, oneTenant),
          answer(200, emptyPage), answer(200, emptyPage)});
  // The endpoint list is also answered with the tenant page: its one item counts as a device, so
  // that list goes on to an empty second page. The firewall list ends at its empty first page, for
  // seven requests in all.
  const platform::Result<inventory::Inventory> ended =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime);
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  EXPECT_EQ(ended->tenants.size(), 1u);
  EXPECT_EQ(fake.requests.size(), 7u);

  // A list that goes on giving items is read up to page 10,000, then refused.
  script(std::vector<platform::Response>(10'000, answer(200, oneTenant)));
  // Login plus 10,000 tenant pages, each with an item. The page after 10,000 is never asked, and
  // the run fails naming the list's URL.
  const platform::Result<inventory::Inventory> refused =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "La liste 'https://api.central.sophos.com/partner/v1/tenants' de Sophos Central "
            "dépasse 10000 pages : elle n'est pas lue plus loin");
  EXPECT_EQ(fake.described().back(), tenantsPage(10'000));

  // A list of exactly 10,000 pages is read whole.
  script(std::vector<platform::Response>(
      10'000, answer(200, R"({"items":[{"id":"t1"}],"pages":{"total":10000}})")));
  // t1 has no apiHost, so after the 10,000 tenant pages nothing more is asked: login plus 10,000
  // requests.
  EXPECT_TRUE(collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime).ok());
  EXPECT_EQ(fake.requests.size(), 2u + 10'000u);
}

TEST(BillingUsageURL, NamesLastMonthAndEscapesTheTenant) {
  struct Case {
    const char* name;
    int year;
    int month;
    std::string tenant;
    std::string query;
  };
  // The month before the clock's month, with January going back to December of the year before.
  // The tenant id is form-escaped (space as '+', and '&', '=', '#' as %26, %3D, %23), so it stays
  // one accountId value.
  const Case cases[] = {
      {"March asks February", 2026, 3, "t1", "2026/2?pageSize=1000&accountId=t1&pageTotal=true"},
      {"December asks November", 2026, 12, "t1",
       "2026/11?pageSize=1000&accountId=t1&"
       "pageTotal=true"},
      {"January asks December of the year before", 2026, 1, "t1",
       "2025/12?pageSize=1000&accountId=t1&pageTotal=true"},
      {"tenant id escaped", 2026, 3, "a b&pageSize=1#",
       "2026/2?pageSize=1000&accountId=a+b%26pageSize%3D1%23&pageTotal=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only year and month are set; the other fields keep their defaults.
    platform::Timestamp today;
    today.year = c.year;
    today.month = c.month;
    EXPECT_EQ(billingUsageUrl(c.tenant, today),
              "https://api.central.sophos.com/partner/v1/billing/usage/" + c.query);
  }
}

TEST_F(CollectionTest, JanuaryRunAsksDecemberOfTheYearBefore) {
  // The clock now reads January 2027. The requests are token, whoami, tenants, billing and
  // firewalls, so index 3 is the billing request, for 2026/12.
  platform::setClockForTesting([] { return clockTime(2027, 1); });
  script(
      {answer(
           200,
           R"({"items":[{"id":"t1","billingType":"usage","apiHost":"https://h.central.sophos.com"}]})"),
       answer(200, R"({"items":[]})"), answer(200, R"({"items":[]})")});
  EXPECT_TRUE(collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime).ok());
  ASSERT_EQ(fake.requests.size(), 5u);
  EXPECT_EQ(fake.requests[3].url, "https://api.central.sophos.com/partner/v1/billing/usage/2026/"
                                  "12?pageSize=1000&accountId=t1&pageTotal=true");
}

} // namespace
} // namespace sophos
