#include <gmock/gmock.h>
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
  void script(std::vector<platform::Response> answers) {
    std::vector<platform::Response> all = loggedIn();
    all.insert(all.end(), answers.begin(), answers.end());
    fake.reset(std::move(all));
  }
};

TEST_F(CollectionTest, CollectsTenantsCountsAndFirewallsInOrder) {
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
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  const inventory::Inventory& data = *collected;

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
  EXPECT_EQ(fake.described(), expected);
  ASSERT_FALSE(fake.requests.empty());
  EXPECT_EQ(fake.requests[0].url, "https://id.sophos.com/api/v2/oauth2/token");

  ASSERT_EQ(data.tenants.size(), 3u);
  const inventory::Tenant& usage = data.tenants[0];
  EXPECT_EQ(usage.id + "|" + usage.name, "t1 &a|Usage Co");
  EXPECT_EQ(usage.servers.count, 5);
  EXPECT_EQ(usage.servers.productCode + "|" + usage.servers.productDescription, "S2|new");
  EXPECT_EQ(usage.workstations.count, 7);
  EXPECT_EQ(usage.workstations.productCode + "|" + usage.workstations.productDescription, "W|ws");
  const inventory::Tenant& devices = data.tenants[1];
  EXPECT_EQ(devices.name, "Devices");
  EXPECT_EQ(devices.servers.count, 2);
  EXPECT_EQ(devices.workstations.count, 2);
  EXPECT_EQ(devices.servers.productCode, "");
  const inventory::Tenant& capital = data.tenants[2];
  EXPECT_EQ(capital.id, "t3");
  EXPECT_EQ(capital.servers.count, 0);
  EXPECT_EQ(capital.workstations.count, 0);
  for (const inventory::Tenant& tenant : data.tenants)
    EXPECT_EQ(tenant.seenAt, clockTime(2026, 3)) << tenant.id;
  // Not collected, yet listed: its records are no orphans.
  EXPECT_EQ(data.tenantsWithoutApiHost, std::vector<std::string>{"t0"});

  ASSERT_EQ(data.firewalls.size(), 3u);
  const auto owner = [](const inventory::Firewall& f) {
    return f.id + "|" + f.tenantId + "|" + f.tenantName;
  };
  EXPECT_EQ(owner(data.firewalls[0]), "fw1|t1 &a|Usage Co");
  EXPECT_EQ(owner(data.firewalls[1]), "fw2|t1 &a|Usage Co");
  EXPECT_EQ(owner(data.firewalls[2]), "fw3|t2|Devices");
}

TEST_F(CollectionTest, NoTenantsMeansNoFurtherRequest) {
  script({answer(200, R"({"items":[],"pages":{"current":1,"total":0}})")});
  const platform::Result<inventory::Inventory> data =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_TRUE(data->tenants.empty());
  EXPECT_TRUE(data->firewalls.empty());
  EXPECT_EQ(fake.requests.size(), 3u);
}

TEST_F(CollectionTest, OneHundredAndFiftyFirewallsComeFromTwoPages) {
  auto firewallPage = [](int first, int count) {
    std::string body = R"({"items":[)";
    for (int i = first; i < first + count; ++i) {
      if (i > first)
        body += ',';
      body += R"({"id":"fw)" + std::to_string(i) + "\"}";
    }
    return body + R"(],"pages":{"total":2}})";
  };
  script({
      answer(200,
             R"({"items":[{"id":"t1","name":"Big","apiHost":"https://h.central.sophos.com"}]})"),
      answer(200, R"({"items":[],"pages":{"total":0}})"),
      answer(200, firewallPage(0, 100)),
      answer(200, firewallPage(100, 50)),
  });
  const platform::Result<inventory::Inventory> data =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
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
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->firewalls.size(), 1u);
  std::vector<std::string> bearers;
  for (const platform::Request& r : fake.requests)
    bearers.push_back(r.url.starts_with("https://id.sophos.com") ? "token request" : bearerOf(r));
  EXPECT_EQ(bearers, (std::vector<std::string>{"token request", "Bearer tok", "Bearer tok",
                                               "token request", "Bearer tok2", "Bearer tok2",
                                               "Bearer tok2", "token request", "Bearer tok3"}));
  EXPECT_EQ(fake.requests.at(6).url, fake.requests.at(8).url);

  // A second 401 right after a renewal is a refused page, as any refusal.
  script({expired, renewed, expired});
  EXPECT_EXIT(
      withStdoutOnStderr([&] {
        support::endOnError(collectInventory(fake, "id", "s", sophostest::oneTenantAtATime, clock));
      }),
      testing::ExitedWithCode(1),
      "Jeton d'accès Sophos Central expiré : demande d'un nouveau jeton\n.*\\[FTAL\\].*" +
          regexLiteral("Réponse refusée par Sophos Central pour '" + tenantsURL + "1" + pageTail +
                       "' : code HTTP 401"));
}

TEST_F(CollectionTest, WhatEveryTenantNeedsEndsTheCollection) {
  const std::string firstTenants = tenantsURL + "1" + pageTail;
  const auto deviceTenant =
      answer(200, R"({"items":[{"id":"t1","apiHost":"https://h.central.sophos.com"}]})");
  auto refused = [](const std::string& url, long status) {
    return "\\[FTAL\\].*" + regexLiteral("Réponse refusée par Sophos Central pour '" + url +
                                         "' : code HTTP " + std::to_string(status));
  };
  struct Case {
    const char* name;
    std::vector<platform::Response> answers;
    std::string output;
  };
  const Case cases[] = {
      {"tenant page 1 refused", {answer(503, "busy")}, refused(firstTenants, 503)},
      {"tenant page 2 refused",
       {answer(200, R"({"items":[{"id":"t0"}],"pages":{"total":3}})"), answer(500, "")},
       refused(tenantsURL + "2" + pageTail, 500)},
      {"tenant status 300", {answer(300, "{}")}, refused(firstTenants, 300)},
      {"tenant page not JSON",
       {answer(200, "<html>")},
       "\\[FTAL\\].*" + regexLiteral("Réponse illisible de Sophos Central pour '" + firstTenants +
                                     "' : json: ")},
      {"tenant page transport failure",
       {transportFailure("Failed to connect to api.central.sophos.com")},
       "\\[FTAL\\].*Failed to connect to api\\.central\\.sophos\\.com"},
      {"token renewal refused during a tenant's endpoint page",
       {deviceTenant, answer(401, "expired"), answer(400, "no")},
       "Jeton d'accès Sophos Central expiré.*\n.*\n.*\n.*\\[FTAL\\].*" +
           regexLiteral("Authentification refusée par Sophos Central (code HTTP 400)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.answers);
    EXPECT_EXIT(withStdoutOnStderr([&] {
                  support::endOnError(
                      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock));
                }),
                testing::ExitedWithCode(1), c.output);
  }
}

TEST_F(CollectionTest, ATenantsFailureCostsOnlyThatTenant) {
  const std::string billingURL = "https://api.central.sophos.com/partner/v1/billing/usage/2026/2"
                                 "?pageSize=1000&accountId=t1&pageTotal=true";
  const std::string endpointsURL =
      "https://h.central.sophos.com/endpoint/v1/endpoints?page=1" + pageTail;
  const auto firewall = answer(200, R"({"items":[{"id":"fw1"}]})");
  const auto billing = [](const std::string& quantity) {
    return answer(200,
                  R"({"items":[{"productGroup":"Server","billableQuantity":)" + quantity + "}]}");
  };
  const auto refused = [](const std::string& url, long status) {
    return "Réponse refusée par Sophos Central pour '" + url + "' : code HTTP " +
           std::to_string(status);
  };
  const auto unusable = [](const std::string& field, const std::string& value) {
    return "Quantité inutilisable de Sophos Central pour le tenant 't1' : " + field + " vaut " +
           value + " (un nombre entier de 0 à 1000000000 attendu)";
  };
  struct Case {
    const char* name;
    const char* billingType;
    std::vector<platform::Response> answers; ///< those of t1
    std::string countsFailure;               ///< empty: counts collected
    std::string firewallsFailure;            ///< empty: firewalls collected
    std::string lineBefore; ///< the start of an error line before the failure's own
  };
  const Case cases[] = {
      {"billing refused",
       "usage",
       {answer(403, "Forbidden"), firewall},
       refused(billingURL, 403),
       "",
       "request billing from account 't1' through an error : 'Forbidden'"},
      {"billing not JSON",
       "usage",
       {answer(200, "<html>"), firewall},
       "Réponse illisible de Sophos Central pour '" + billingURL +
           "' : json: body is not valid JSON: The JSON document has an improper "
           "structure: missing or superfluous commas, braces, missing keys, etc.",
       "",
       "unmarshall result billing failed : json: body is not valid JSON"},
      {"billing transport failure",
       "usage",
       {transportFailure("GET https://api.central.sophos.com: reset"), firewall},
       "GET https://api.central.sophos.com: reset",
       "",
       ""},
      {"quantity -1",
       "usage",
       {billing("-1"), firewall},
       unusable("billableQuantity", "-1"),
       "",
       ""},
      {"quantity 1.5",
       "usage",
       {billing("1.5"), firewall},
       unusable("billableQuantity", "1.5"),
       "",
       ""},
      {"quantity 1e300",
       "usage",
       {billing("1e300"), firewall},
       unusable("billableQuantity", "1e+300"),
       "",
       ""},
      {"quantity as text",
       "usage",
       {billing(R"("12")"), firewall},
       unusable("billableQuantity", R"("12")"),
       "",
       ""},
      {"quantity int64 max",
       "usage",
       {billing("9223372036854775807"), firewall},
       unusable("billableQuantity", "9223372036854775807"),
       "",
       ""},
      {"quantity beyond int64",
       "usage",
       {billing("9223372036854775808"), firewall},
       unusable("billableQuantity", "9223372036854775808"),
       "",
       ""},
      {"a text of any length is named by its first 40 bytes",
       "usage",
       {billing("\"" + std::string(100, 'x') + "\""), firewall},
       unusable("billableQuantity", "\"" + std::string(39, 'x') + "…"),
       "",
       ""},
      {"endpoint page refused",
       "term",
       {answer(404, ""), firewall},
       refused(endpointsURL, 404),
       "",
       ""},
      {"endpoint page not answered",
       "term",
       {transportFailure("GET https://h.central.sophos.com: timeout"), firewall},
       "GET https://h.central.sophos.com: timeout",
       "",
       ""},
      {"firewall page 2 refused: its first page is not kept either",
       "term",
       {answer(200, R"({"items":[]})"),
        answer(200, R"({"items":[{"id":"fw1"}],"pages":{"total":2}})"), answer(502, "")},
       "",
       refused("https://h.central.sophos.com/firewall/v1/firewalls?page=2" + pageTail, 502),
       ""},
      {"counts and firewalls both failed",
       "term",
       {answer(500, ""), answer(403, "")},
       refused(endpointsURL, 500),
       refused("https://h.central.sophos.com/firewall/v1/firewalls?page=1" + pageTail, 403),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<platform::Response> answers{
        answer(200, R"({"items":[
          {"id":"t1","name":"One","billingType":")" +
                        std::string(c.billingType) +
                        R"(","apiHost":"https://h.central.sophos.com"},
          {"id":"t2","name":"Two","apiHost":"https://h.central.sophos.com"}]})")};
    answers.insert(answers.end(), c.answers.begin(), c.answers.end());
    answers.push_back(answer(200, R"({"items":[{"os":{"isServer":true}}]})"));
    answers.push_back(answer(200, R"({"items":[{"id":"fw2"}]})"));
    script(answers);
    testing::internal::CaptureStdout();
    const platform::Result<inventory::Inventory> collected =
        collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
    const std::string lines = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(collected.ok()) << collected.error().message();

    const inventory::Tenant& failed = collected->tenants.at(0);
    EXPECT_EQ(failed.countsFailure ? failed.countsFailure->message() : "", c.countsFailure);
    EXPECT_EQ(failed.firewallsFailure ? failed.firewallsFailure->message() : "",
              c.firewallsFailure);
    EXPECT_FALSE(failed.billingNotPublished);
    const inventory::Tenant& other = collected->tenants.at(1);
    EXPECT_FALSE(other.failed());
    EXPECT_EQ(other.servers.count, 1);
    std::string firewalls;
    for (const inventory::Firewall& f : collected->firewalls)
      firewalls += f.id + " ";
    EXPECT_EQ(firewalls, c.firewallsFailure.empty() ? "fw1 fw2 " : "fw2 ");
    ASSERT_NE(collected->firstFailure(), nullptr);
    EXPECT_EQ(collected->firstFailure()->message(),
              c.countsFailure.empty() ? c.firewallsFailure : c.countsFailure);
    EXPECT_EQ(collected->failedTenants(), 1);

    // Each failure is an error line naming the tenant, after the lines it wrote before.
    std::string expected = c.lineBefore.empty() ? "" : ".*" + regexLiteral(c.lineBefore) + ".*\n";
    if (!c.countsFailure.empty())
      expected += ".*Collecte du tenant 't1' en échec : " + regexLiteral(c.countsFailure) +
                  " ; ses quantités restent telles quelles\n";
    if (!c.firewallsFailure.empty())
      expected += ".*Collecte du tenant 't1' en échec : " + regexLiteral(c.firewallsFailure) +
                  " ; ses firewalls restent tels quels\n";
    EXPECT_THAT(lines, testing::MatchesRegex("(.*\n)?" + expected)) << lines;
  }
}

TEST_F(CollectionTest, ATenantsCountsFromTheTenantListMustBeCountsWhenUsed) {
  // t1's billing has no Server line: its serversCount stands, and must be a count; t2's
  // unusable count is not used, as its devices are counted.
  script({answer(200, R"({"items":[
            {"id":"t1","billingType":"usage","serversCount":-3,"workstationsCount":4,
             "apiHost":"https://h.central.sophos.com"},
            {"id":"t2","billingType":"term","serversCount":"x",
             "apiHost":"https://h.central.sophos.com"}]})"),
          answer(200, R"({"items":[{"productGroup":"Endpoint","billableQuantity":5}]})"),
          answer(200, R"({"items":[]})"), answer(200, R"({"items":[]})"),
          answer(200, R"({"items":[]})")});
  testing::internal::CaptureStdout();
  const platform::Result<inventory::Inventory> collected =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  ASSERT_TRUE(collected->tenants.at(0).countsFailure);
  EXPECT_EQ(collected->tenants[0].countsFailure->message(),
            "Quantité inutilisable de Sophos Central pour le tenant 't1' : serversCount vaut -3 "
            "(un nombre entier de 0 à 1000000000 attendu)");
  EXPECT_FALSE(collected->tenants.at(1).failed());
}

TEST_F(CollectionTest, ABillingReportNotPublishedKeepsTheCountsOfItsTenants) {
  const auto usageTenants = answer(200, R"({"items":[
      {"id":"t1","billingType":"usage","apiHost":"https://h.central.sophos.com"},
      {"id":"t2","billingType":"term","apiHost":"https://h.central.sophos.com"},
      {"id":"t3","billingType":"usage","apiHost":"https://h.central.sophos.com"}]})");
  const auto notPublished =
      answer(404, R"({"error":"notFound","message":"No data for requested year or month"})");
  const auto empty = answer(200, R"({"items":[]})");
  script({usageTenants, notPublished, answer(200, R"({"items":[{"id":"fw1"}]})"), empty, empty,
          notPublished, empty});
  testing::internal::CaptureStdout();
  const platform::Result<inventory::Inventory> collected =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  EXPECT_TRUE(collected->tenants.at(0).billingNotPublished);
  EXPECT_FALSE(collected->tenants.at(0).countsKnown());
  EXPECT_FALSE(collected->tenants.at(0).failed());
  EXPECT_TRUE(collected->tenants.at(1).countsKnown());
  EXPECT_TRUE(collected->tenants.at(2).billingNotPublished);
  EXPECT_EQ(collected->firewalls.size(), 1u) << "its firewalls are collected as usual";
  EXPECT_EQ(collected->firstFailure(), nullptr);
  EXPECT_THAT(lines, testing::MatchesRegex(
                         "\\[WARN\\] [0-9/: ]+ " +
                         regexLiteral("Rapport de facturation 2026/2 pas encore publié par Sophos "
                                      "Central : 2 tenant(s) facturé(s) à l'usage gardent leurs "
                                      "quantités") +
                         "\n"))
      << "one line, after the collection, and no error line";

  // A 404 on a later page of the billing is not an unpublished report but a failure.
  script({usageTenants, answer(200, R"({"items":[{"productGroup":"Server","billableQuantity":1}],
                          "pages":{"nextKey":"k2"}})"),
          notPublished, empty, empty, empty, answer(200, R"({"items":[]})"), empty});
  testing::internal::CaptureStdout();
  const platform::Result<inventory::Inventory> later =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(later.ok()) << later.error().message();
  EXPECT_FALSE(later->tenants.at(0).billingNotPublished);
  EXPECT_TRUE(later->tenants.at(0).countsFailure);
}

TEST_F(CollectionTest, ListsFollowTheKeyThatEachAnswerNames) {
  const std::string host = "https://h.central.sophos.com";
  const std::string billingURL = "https://api.central.sophos.com/partner/v1/billing/usage/2026/2"
                                 "?pageSize=1000&accountId=t1&pageTotal=true";
  script({
      answer(200, R"({"items":[
        {"id":"t1","billingType":"usage","apiHost":"https://h.central.sophos.com"},
        {"id":"t2","billingType":"term","apiHost":"https://h.central.sophos.com"}]})"),
      // t1's billing: two pages by key; a total is no reason for a page by number.
      answer(200, R"({"items":[{"productGroup":"Server","billableQuantity":2}],
                      "pages":{"total":5,"nextKey":"b/1=="}})"),
      answer(200,
             R"({"items":[{"productGroup":"Server","billableQuantity":3}],"pages":{"total":5}})"),
      answer(200, R"({"items":[]})"),
      // t2's endpoints: three pages by key, whatever the total says; keys are escaped.
      answer(200, R"({"items":[{"id":"e1","os":{"isServer":true}},{"id":"e2"}],
                      "pages":{"fromKey":"","nextKey":"k+/=1","size":2,"total":9,"items":5,"maxSize":500}})"),
      answer(200,
             R"({"items":[{"id":"e3"},{"id":"e4"}],"pages":{"nextKey":"k 2&page=7","total":9}})"),
      answer(200, R"({"items":[{"id":"e5"}],"pages":{"nextKey":"","total":9}})"),
      answer(200, R"({"items":[]})"),
  });
  const platform::Result<inventory::Inventory> collected =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  EXPECT_EQ(collected->tenants.at(0).servers.count, 3);
  EXPECT_EQ(collected->tenants.at(1).servers.count, 1);
  EXPECT_EQ(collected->tenants.at(1).workstations.count, 4);
  const std::vector<std::string> described = fake.described();
  const std::vector<std::string> expected{
      sophosGet(billingURL, "X-Partner-ID", "p1"),
      sophosGet(billingURL + "&pageFromKey=b%2F1%3D%3D", "X-Partner-ID", "p1"),
      tenantGet(host, "/firewall/v1/firewalls", "t1", 1),
      tenantGet(host, "/endpoint/v1/endpoints", "t2", 1),
      sophosGet(host + "/endpoint/v1/endpoints?pageSize=100&pageTotal=true&pageFromKey=k%2B%2F%3D1",
                "X-Tenant-ID", "t2"),
      sophosGet(host +
                    "/endpoint/v1/endpoints?pageSize=100&pageTotal=true&pageFromKey=k+2%26page%3D7",
                "X-Tenant-ID", "t2"),
      tenantGet(host, "/firewall/v1/firewalls", "t2", 1),
  };
  EXPECT_EQ(std::vector<std::string>(described.begin() + 3, described.end()), expected);
}

TEST_F(CollectionTest, AKeyNamedTwiceFailsItsList) {
  const auto keyPage = [](const std::string& id, const std::string& next) {
    return answer(200, R"({"items":[{"id":")" + id + R"("}],"pages":{"nextKey":")" + next + "\"}}");
  };
  // A tenant's endpoint list: that tenant's counts fail, after the pages it asked once each.
  script({answer(200, R"({"items":[{"id":"t1","apiHost":"https://h.central.sophos.com"}]})"),
          keyPage("e1", "k1"), keyPage("e2", "k2"), keyPage("e3", "k1"),
          answer(200, R"({"items":[]})")});
  testing::internal::CaptureStdout();
  const platform::Result<inventory::Inventory> collected =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  ASSERT_TRUE(collected->tenants.at(0).countsFailure);
  EXPECT_EQ(collected->tenants[0].countsFailure->message(),
            "La liste 'https://h.central.sophos.com/endpoint/v1/endpoints' de Sophos Central "
            "redonne une clé de page déjà suivie : elle n'est pas lue plus loin");
  EXPECT_EQ(fake.requests.size(), 3u + 3u + 1u);

  // The tenant list: the whole collection.
  script({keyPage("t1", "k1"), keyPage("t2", "k1")});
  const platform::Result<inventory::Inventory> tenants =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_FALSE(tenants.ok());
  EXPECT_EQ(tenants.error().message(),
            "La liste 'https://api.central.sophos.com/partner/v1/tenants' de Sophos Central "
            "redonne une clé de page déjà suivie : elle n'est pas lue plus loin");
}

TEST_F(CollectionTest, EachEndpointCountsOnceAndEachFirewallIsKeptOnce) {
  // t1's endpoint page 1 is served again as page 2; an endpoint without id counts each time.
  const auto endpoints = answer(
      200, R"({"items":[{"id":"e1","os":{"isServer":true}},{"id":"e2"},{}],"pages":{"total":2}})");
  script({answer(200, R"({"items":[
            {"id":"t1","name":"One","apiHost":"https://h.central.sophos.com"},
            {"id":"t2","name":"Two","apiHost":"https://h.central.sophos.com"}]})"),
          endpoints, endpoints,
          answer(200, R"({"items":[{"id":"fw1"},{"id":"fw2"}],"pages":{"total":2}})"),
          answer(200, R"({"items":[{"id":"fw1"},{"id":"fw2"}],"pages":{"total":2}})"),
          answer(200, R"({"items":[]})"), answer(200, R"({"items":[{"id":"fw2"},{"id":"fw3"}]})")});
  const platform::Result<inventory::Inventory> collected =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  EXPECT_EQ(collected->tenants.at(0).servers.count, 1);
  EXPECT_EQ(collected->tenants.at(0).workstations.count, 3);
  std::string firewalls;
  for (const inventory::Firewall& f : collected->firewalls)
    firewalls += f.id + " of " + f.tenantName + ", ";
  EXPECT_EQ(firewalls, "fw1 of One, fw2 of One, fw3 of Two, ");
}

TEST_F(CollectionTest, TokensGoOnlyToSophosHostsOverHttps) {
  struct Case {
    std::string apiHost;
    std::string named; ///< scheme and host in the error; empty: accepted
  };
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
        collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
    if (c.apiHost.starts_with("api-eu01")) {
      ASSERT_FALSE(data.ok());
      EXPECT_EQ(data.error().message(), "Le tenant 't1' a une adresse d'API refusée : '' "
                                        "(https:// et un hôte en .sophos.com attendus)");
    } else if (c.named.empty()) {
      EXPECT_TRUE(data.ok()) << data.error().message();
      EXPECT_EQ(fake.requests.size(), 7u);
      continue;
    } else {
      ASSERT_FALSE(data.ok());
      EXPECT_EQ(data.error().message(), "Le tenant 't1' a une adresse d'API refusée : '" + c.named +
                                            "' (https:// et un hôte en .sophos.com attendus)");
    }
    EXPECT_EQ(fake.requests.size(), 3u);
  }
}

TEST_F(CollectionTest, PagingStopsAtAnEmptyPageOrTenThousandPages) {
  const std::string endless = R"(,"pages":{"current":1,"total":9223372036854775807}})";
  const std::string oneTenant =
      R"({"items":[{"id":"t1","apiHost":"https://h.central.sophos.com"}])" + endless;
  const std::string emptyPage = R"({"items":[])" + endless;

  // Every list stops at its first page without items, whatever total it claims.
  script({answer(200, oneTenant), answer(200, emptyPage), answer(200, oneTenant),
          answer(200, emptyPage), answer(200, emptyPage)});
  const platform::Result<inventory::Inventory> ended =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  EXPECT_EQ(ended->tenants.size(), 1u);
  EXPECT_EQ(fake.requests.size(), 7u);

  // A list that goes on giving items is read up to page 10,000, then refused.
  script(std::vector<platform::Response>(10'000, answer(200, oneTenant)));
  const platform::Result<inventory::Inventory> refused =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "La liste 'https://api.central.sophos.com/partner/v1/tenants' de Sophos Central "
            "dépasse 10000 pages : elle n'est pas lue plus loin");
  EXPECT_EQ(fake.described().back(), tenantsPage(10'000));

  // A list of exactly 10,000 pages is read whole.
  script(std::vector<platform::Response>(
      10'000, answer(200, R"({"items":[{"id":"t1"}],"pages":{"total":10000}})")));
  EXPECT_TRUE(collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock).ok());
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
    platform::Timestamp today;
    today.year = c.year;
    today.month = c.month;
    EXPECT_EQ(billingUsageUrl(c.tenant, today),
              "https://api.central.sophos.com/partner/v1/billing/usage/" + c.query);
  }
}

TEST_F(CollectionTest, JanuaryRunAsksDecemberOfTheYearBefore) {
  clock = [] { return clockTime(2027, 1); };
  script(
      {answer(
           200,
           R"({"items":[{"id":"t1","billingType":"usage","apiHost":"https://h.central.sophos.com"}]})"),
       answer(200, R"({"items":[]})"), answer(200, R"({"items":[]})")});
  EXPECT_TRUE(collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock).ok());
  ASSERT_EQ(fake.requests.size(), 5u);
  EXPECT_EQ(fake.requests[3].url, "https://api.central.sophos.com/partner/v1/billing/usage/2026/"
                                  "12?pageSize=1000&accountId=t1&pageTotal=true");
}

TEST_F(CollectionTest, EveryTenantIsBilledForTheMonthBeforeTheRunsStamp) {
  // A run that passes midnight at the end of March: the clock is read once.
  int readings = 0;
  clock = [&readings] { return clockTime(2026, 3 + readings++); };
  script({answer(200,
                 R"({"items":[)"
                 R"({"id":"t1","billingType":"usage","apiHost":"https://h.central.sophos.com"},)"
                 R"({"id":"t2","billingType":"usage","apiHost":"https://h.central.sophos.com"}]})"),
          answer(200, R"({"items":[]})"), answer(200, R"({"items":[]})"),
          answer(200, R"({"items":[]})"), answer(200, R"({"items":[]})")});
  const platform::Result<inventory::Inventory> data =
      collectInventory(fake, "id", "secret", sophostest::oneTenantAtATime, clock);
  ASSERT_TRUE(data.ok()) << data.error().message();
  std::vector<std::string> billingUrls;
  for (const platform::Request& request : fake.requests)
    if (request.url.find("/billing/usage/") != std::string::npos)
      billingUrls.push_back(request.url);
  EXPECT_THAT(billingUrls, testing::Each(testing::HasSubstr("/billing/usage/2026/2?"))) << readings;
  EXPECT_EQ(billingUrls.size(), 2u);
  EXPECT_EQ(data->tenants[1].seenAt, clockTime(2026, 3));
}

} // namespace
} // namespace sophos
