// The collection against Sophos Central as it really answers: endpoint and billing lists
// paged by key, a billing report not yet published, pages served twice, a rate limit,
// and a tenant whose collection fails while the others are written.

#include <chrono>
#include <ctime>

#include "platform/json_read.hpp"
#include "platform/url.hpp"
#include "run_fixture.hpp"
#include "sandbox/services.hpp"

namespace e2e {
namespace {

using platform::json::Node;

// Salesforce instance host of the sandbox: writtenRecords and the PATCH checks count only requests
// to it, so Sophos calls and the report webhook never count as writes.
constexpr const char* instance = "acme.my.salesforce.com";
// Regional Sophos Central host serving tenant-term's endpoint lists: the paging, the refused
// endpoint page and the repeated key are all looked for here.
constexpr const char* usHost = "api-us01.central.sophos.com";

/// The month that the run asks the billing usage of, as its path names it ("2026/2").
std::string billingMonth() {
  // The time is taken in UTC, so at a month's edge the month follows UTC rather than the machine's
  // zone.
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  // tm_mon counts from 0, so the current month's index already names the previous month counted
  // from 1: in March tm_mon is 2 and the path ends in "/2". Only January wraps, to month 12 of the
  // year before.
  const bool january = today.tm_mon == 0;
  return std::to_string(today.tm_year + 1900 - (january ? 1 : 0)) + "/" +
         std::to_string(january ? 12 : today.tm_mon);
}

/// The records that the org holds before the run: both tenants' subscriptions and one
/// firewall of each tenant.
sandbox::Json existingRecords() {
  // tenant-usage starts at 40 workstations and 6 servers, and tenant-term at 1 and 1, so a test
  // can tell a kept quantity from a written one.
  return sandbox::parseOrThrow(R"({
    "Cybersecurity_Software__c": [
      {"Id": "a0B7Q00000000U1AAA", "ExternalId__c": "tenant-usage", "Categorie__c": "Workstation", "Quantite__c": 40},
      {"Id": "a0B7Q00000000U2AAA", "ExternalId__c": "tenant-usage", "Categorie__c": "Server", "Quantite__c": 6},
      {"Id": "a0B7Q00000000T1AAA", "ExternalId__c": "tenant-term", "Categorie__c": "Workstation", "Quantite__c": 1},
      {"Id": "a0B7Q00000000T2AAA", "ExternalId__c": "tenant-term", "Categorie__c": "Server", "Quantite__c": 1}],
    "Sophos_Firewall__c": [
      {"Id": "a0C7Q00000000A1AAA", "ExternalID__c": "fw-alpha-1"},
      {"Id": "a0C7Q00000000B1AAA", "ExternalID__c": "fw-beta-1"}]})",
                               "");
}

/// The external ids of the records that the run created or updated, one per write.
std::vector<std::string> writtenRecords(const std::vector<sandbox::RecordedRequest>& requests) {
  // An update names its record by Salesforce id in the path, not by external id. These ids, those
  // of existingRecords, are mapped back to external ids for comparison with the expected lists.
  static const std::map<std::string, std::string> recordIds{
      {"a0B7Q00000000U1AAA", "tenant-usage"}, {"a0B7Q00000000U2AAA", "tenant-usage"},
      {"a0B7Q00000000T1AAA", "tenant-term"},  {"a0B7Q00000000T2AAA", "tenant-term"},
      {"a0C7Q00000000A1AAA", "fw-alpha-1"},   {"a0C7Q00000000B1AAA", "fw-beta-1"}};
  std::vector<std::string> written;
  for (const sandbox::RecordedRequest& r : requests) {
    // Skips refused writes and every request to another host.
    if (r.host != instance || r.status >= 300)
      continue;
    if (r.method == "PATCH") {
      // The last path segment is the record id; an id missing from the map is kept as it stands,
      // so an update of an unknown record still shows up.
      const std::string id = r.path().substr(r.path().rfind('/') + 1);
      written.push_back(recordIds.count(id) ? recordIds.at(id) : id);
    } else if (r.method == "POST" && r.path().find("/sobjects/") != std::string::npos) {
      const platform::Result<Node> body = platform::json::parse(r.body);
      for (const char* key : {"ExternalId__c", "ExternalID__c"})
        if (const Node* id = body ? body->find(key) : nullptr)
          written.push_back(std::get<std::string>(id->value));
    }
  }
  // One entry per write, in the sandbox's recording order, so the expected vectors fix the order
  // of writes as well.
  return written;
}

/// The quantity of a tenant's subscription record of `category` in the org.
double quantityOf(const sandbox::Sandbox& box, const std::string& tenant,
                  const std::string& category) {
  // Returns the first subscription of that tenant and category that holds Quantite__c. It returns
  // -1 when none does; no expected quantity equals -1, so a missing record fails the comparison.
  for (const sandbox::ObjectRecords& object : box.records())
    for (const sandbox::StoredRecord& record : object.records)
      if (object.type == "Cybersecurity_Software__c" &&
          record.textField("ExternalId__c") == tenant &&
          record.textField("Categorie__c") == category)
        if (record.holds("Quantite__c"))
          return record.fields.at("Quantite__c").get<double>();
  return -1;
}

// Counts only the 200 answers of the report's webhook host, so a refused report does not count as
// sent.
std::size_t reportsSent(const sandbox::Sandbox& box) {
  std::size_t reports = 0;
  for (const sandbox::RecordedRequest& r : box.requests())
    reports += r.host == "acme.webhook.office.com" && r.status == 200 ? 1 : 0;
  return reports;
}

class SophosCollectionTest : public E2eTest {};

TEST_F(SophosCollectionTest, EndpointsPagedByKeyAreCountedOnceEach) {
  // Both paging styles must give three requests and the same quantities.
  for (const bool byNumber : {false, true}) {
    SCOPED_TRACE(byNumber ? "paged by number, the older way" : "paged by key");
    sandbox::Scenario scenario = baseScenario();
    // tenant-term gets 25 servers and 225 workstations, 250 endpoints taken from a parsed partial
    // scenario. At 100 a page that makes three pages: page 1, then pageKey(100) and pageKey(200),
    // or pages 2 and 3 by number.
    scenario.sophos.tenants[1].endpoints.clear();
    sandbox::Scenario many = sandbox::parseScenario(R"({"sophos":{"tenants":[{"id":"tenant-term",
        "endpoints":{"servers":25,"workstations":225}}]}})");
    scenario.sophos.tenants[1].endpoints = many.sophos.tenants[0].endpoints;
    scenario.sophos.endpointsPagedByNumber = byNumber;
    startSandbox(std::move(scenario));
    const RunResult run = runProgram();
    ASSERT_EQ(run.exitStatus, 0) << run.describe();

    std::vector<std::string> targets;
    // Keeps the targets of the endpoint GETs on the US host in order, so the query strings of all
    // three pages are compared exactly.
    for (const sandbox::RecordedRequest& r : requestsTo(usHost, "GET", "/endpoint/"))
      targets.push_back(r.target);
    const std::string list = "/endpoint/v1/endpoints?";
    const std::vector<std::string> expected =
        byNumber ? std::vector<std::string>{list + "page=1&pageSize=100&pageTotal=true",
                                            list + "page=2&pageSize=100&pageTotal=true",
                                            list + "page=3&pageSize=100&pageTotal=true"}
                 : std::vector<std::string>{list + "page=1&pageSize=100&pageTotal=true",
                                            list + "pageSize=100&pageTotal=true&pageFromKey=" +
                                                platform::queryEscape(sandbox::pageKey(100)),
                                            list + "pageSize=100&pageTotal=true&pageFromKey=" +
                                                platform::queryEscape(sandbox::pageKey(200))};
    // Exactly these three targets: a fourth request, or a key page asked by number, fails here.
    EXPECT_EQ(targets, expected);
    // Each endpoint is counted once across the three pages: 225 workstations and 25 servers.
    EXPECT_EQ(quantityOf(box(), "tenant-term", "Workstation"), 225);
    EXPECT_EQ(quantityOf(box(), "tenant-term", "Server"), 25);
  }

  // Five endpoints: one page, no key to follow.
  startSandbox(baseScenario());
  // In the base scenario tenant-term has 3 workstations among its five endpoints.
  ASSERT_EQ(runProgram().exitStatus, 0);
  EXPECT_EQ(requestsTo(usHost, "GET", "/endpoint/").size(), 1u);
  EXPECT_EQ(quantityOf(box(), "tenant-term", "Workstation"), 3);
}

TEST_F(SophosCollectionTest, PagesServedTwiceAreCountedAndWrittenOnce) {
  sandbox::Scenario scenario = baseScenario();
  // Every list of tenant-term claims two pages, and its second page is its first again.
  scenario.sophos.endpointsPagedByNumber = true;
  // Applies to both the endpoint and the firewall lists, which the program reads by page number
  // here.
  scenario.sophos.hostilePaging = {{"/endpoint/v1/endpoints", "2", true},
                                   {"/firewall/v1/firewalls", "2", true}};
  // A firewall listed under both tenants is written once, under the first.
  scenario.sophos.tenants[0].firewalls.push_back(scenario.sophos.tenants[1].firewalls[1]);
  scenario.salesforce.records = existingRecords();
  startSandbox(std::move(scenario));
  // Runs with SALESFORCE_BATCH_SIZE set to an empty value.
  const RunResult run = runProgram({{"SALESFORCE_BATCH_SIZE", ""}});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();

  // Two endpoint requests: both claimed pages are read, and nothing more.
  EXPECT_EQ(requestsTo(usHost, "GET", "/endpoint/").size(), 2u);
  // The same 3 workstations and 2 servers as the five-endpoint base, so the repeated page adds
  // nothing.
  EXPECT_EQ(quantityOf(box(), "tenant-term", "Workstation"), 3);
  EXPECT_EQ(quantityOf(box(), "tenant-term", "Server"), 2);
  // Counts stored records by firewall external id across all objects. Each of tenant-term's two
  // firewalls must be stored once, even the one also listed under tenant-usage.
  std::size_t betaOne = 0, betaTwo = 0;
  for (const sandbox::ObjectRecords& object : box().records())
    for (const sandbox::StoredRecord& record : object.records) {
      betaOne += record.textField("ExternalID__c") == "fw-beta-1" ? 1 : 0;
      betaTwo += record.textField("ExternalID__c") == "fw-beta-2" ? 1 : 0;
    }
  EXPECT_EQ(betaOne, 1u);
  EXPECT_EQ(betaTwo, 1u);
  // find equals rfind only when the id is absent (both npos) or present once, so no update request
  // carries record B1 twice, though fw-beta-1 comes on both pages of the repeated list.
  for (const sandbox::RecordedRequest& r : requestsTo(instance, "PATCH", "/services/data"))
    EXPECT_EQ(r.body.find("a0C7Q00000000B1AAA"), r.body.rfind("a0C7Q00000000B1AAA"))
        << "one record id once in an update batch: " << r.body;
}

TEST_F(SophosCollectionTest, AnUnpublishedBillingReportKeepsTheQuantitiesOfItsTenants) {
  sandbox::Scenario scenario = baseScenario();
  // The month the run will ask is marked unpublished in the sandbox.
  scenario.sophos.unpublishedBillingMonths = {billingMonth()};
  scenario.salesforce.records = existingRecords();
  // The scenario is passed by copy because it seeds the second sandbox too.
  startSandbox(scenario);
  // A dry run comes first, and its output must name the kept tenant by id and name.
  const RunResult dryRun = runProgram({}, {"--dry-run"});
  EXPECT_EQ(dryRun.exitStatus, 0) << dryRun.describe();
  EXPECT_NE(dryRun.out.find("Tenant tenant-usage \"Alpha Industries\" : gardé, rapport de "
                            "facturation pas encore publié\n"),
            std::string::npos)
      << dryRun.describe();

  // A fresh sandbox with the same records, so the real run starts from the same state as the dry
  // run.
  startSandbox(scenario);
  const RunResult run = runProgram();
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  // The warning names the month and counts the usage-billed tenants, 1 here.
  EXPECT_TRUE(hasLine(run.lines(), "WARN",
                      "Rapport de facturation " + billingMonth() +
                          " pas encore publié par Sophos Central : 1 tenant(s) facturé(s) à "
                          "l'usage gardent leurs quantités"))
      << run.describe();
  // An unpublished report is a warning, never an error line.
  for (const LogLine& line : run.lines())
    EXPECT_NE(line.tag, "ERRO") << line.message;
  // tenant-term's two subscriptions and the three firewalls are written, fw-beta-2 by creation; no
  // write names tenant-usage.
  EXPECT_EQ(writtenRecords(box().requests()),
            (std::vector<std::string>{"tenant-term", "tenant-term", "fw-alpha-1", "fw-beta-1",
                                      "fw-beta-2"}));
  // tenant-usage keeps the 40 and 6 of existingRecords.
  EXPECT_EQ(quantityOf(box(), "tenant-usage", "Workstation"), 40);
  EXPECT_EQ(quantityOf(box(), "tenant-usage", "Server"), 6);
  EXPECT_EQ(reportsSent(box()), 1u);
}

TEST_F(SophosCollectionTest, ATenantsFailureCostsOnlyThatTenantAndEndsTheRunAfterTheReport) {
  // The fault targets the billing usage path on the global partner host, not a regional one.
  const auto billingAnswer = [](int status, std::string body) {
    return answer("api.central.sophos.com", "GET", "/partner/v1/billing/usage/", status,
                  std::move(body));
  };
  // A billing answer with one Server item whose billableQuantity is the JSON text given, so
  // negatives, fractions, huge numbers and strings reach the program as written.
  const auto quantity = [&](const std::string& value) {
    return billingAnswer(200, R"({"items":[{"productGroup":"Server","billableQuantity":)" + value +
                                  "}]}");
  };
  // The value in the expected message is the program's own rendering: 1e300 comes back as 1e+300.
  const auto unusable = [](const std::string& value) {
    return "Quantité inutilisable de Sophos Central pour le tenant 'tenant-usage' : "
           "billableQuantity vaut " +
           value + " (un nombre entier de 0 à 1000000000 attendu)";
  };
  // The URL as the fatal message names it: the month in the path, a page size of 1000 and the
  // tenant as accountId.
  const std::string billingUrl = "https://api.central.sophos.com/partner/v1/billing/usage/" +
                                 billingMonth() +
                                 "?pageSize=1000&accountId=tenant-usage&pageTotal=true";
  // Every write except tenant-usage's two subscriptions: a billing failure costs only that tenant.
  const std::vector<std::string> usageKept{"tenant-term", "tenant-term", "fw-alpha-1", "fw-beta-1",
                                           "fw-beta-2"};
  struct Case {
    const char* name;
    sandbox::Fault fault;
    std::string fatal;
    std::vector<std::string> written; ///< external ids of the records written
  };
  // A refused endpoint page on the US host drops tenant-term's subscriptions. A refused firewall
  // page on the EU host drops only fw-alpha-1, while tenant-usage's subscriptions are still
  // written. The quantity cases cover a negative, a fraction, values above the 1000000000 bound
  // and a string.
  const Case cases[] = {
      {"endpoint page refused",
       answer(usHost, "GET", "/endpoint/v1/endpoints", 500, "{}"),
       "Réponse refusée par Sophos Central pour 'https://api-us01.central.sophos.com/endpoint/v1/"
       "endpoints?page=1&pageSize=100&pageTotal=true' : code HTTP 500",
       {"tenant-usage", "tenant-usage", "fw-alpha-1", "fw-beta-1", "fw-beta-2"}},
      {"firewall page refused",
       answer("api-eu01.central.sophos.com", "GET", "/firewall/v1/firewalls", 403, "{}"),
       "Réponse refusée par Sophos Central pour 'https://api-eu01.central.sophos.com/firewall/v1/"
       "firewalls?page=1&pageSize=100&pageTotal=true' : code HTTP 403",
       {"tenant-usage", "tenant-usage", "tenant-term", "tenant-term", "fw-beta-1", "fw-beta-2"}},
      {"billing refused", billingAnswer(500, R"({"error":"internalError"})"),
       "Réponse refusée par Sophos Central pour '" + billingUrl + "' : code HTTP 500", usageKept},
      {"quantity -1", quantity("-1"), unusable("-1"), usageKept},
      {"quantity 1.5", quantity("1.5"), unusable("1.5"), usageKept},
      {"quantity 1e300", quantity("1e300"), unusable("1e+300"), usageKept},
      {"quantity as text", quantity(R"("12")"), unusable(R"("12")"), usageKept},
      {"quantity int64 max", quantity("9223372036854775807"), unusable("9223372036854775807"),
       usageKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.salesforce.records = existingRecords();
    scenario.faults = {c.fault};
    startSandbox(std::move(scenario));
    // With no retries, the single faulted answer is final.
    const RunResult run = runProgram({{"HTTP_RETRIES", "0"}});
    // The run ends with status 1 even though the other tenants were written.
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    const std::vector<LogLine> lines = run.lines();
    ASSERT_FALSE(lines.empty());
    // The FTAL line is the last one, so the failure is reported only after the remaining work and
    // the report.
    EXPECT_EQ(lines.back().tag, "FTAL") << run.describe();
    EXPECT_EQ(lines.back().message, c.fatal) << run.describe();
    // No line claims the run finished.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
      return line.message.starts_with("Traitement terminé");
    })) << run.describe();
    EXPECT_EQ(writtenRecords(box().requests()), c.written);
    // The Teams report still goes out once on a failed run.
    EXPECT_EQ(reportsSent(box()), 1u) << "the report is sent";
  }
}

TEST_F(SophosCollectionTest, AKeyThatComesBackFailsItsTenantsList) {
  sandbox::Scenario scenario = baseScenario();
  // 250 endpoints again, so after page 1 the program asks pageKey(100) and then pageKey(200).
  sandbox::Scenario many = sandbox::parseScenario(R"({"sophos":{"tenants":[{"id":"tenant-term",
      "endpoints":{"servers":25,"workstations":225}}]}})");
  scenario.sophos.tenants[1].endpoints = many.sophos.tenants[0].endpoints;
  scenario.salesforce.records = existingRecords();
  // The third page names the second page's key again.
  scenario.faults = {
      answer(usHost, "GET",
             "/endpoint/v1/endpoints?pageSize=100&pageTotal=true&pageFromKey=" +
                 platform::queryEscape(sandbox::pageKey(200)),
             200,
             R"({"items":[{"id":"x","os":{"isServer":false}}],"pages":{"nextKey":")" +
                 sandbox::pageKey(100) + R"("}})")};
  // The faulted answer at pageKey(200) holds one endpoint and points back to pageKey(100), a key
  // already followed.
  startSandbox(std::move(scenario));
  const RunResult run = runProgram();
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  ASSERT_FALSE(run.lines().empty());
  // The list is named without its query, so no page key appears in the message.
  EXPECT_EQ(run.lines().back().message,
            "La liste 'https://api-us01.central.sophos.com/endpoint/v1/endpoints' de Sophos "
            "Central redonne une clé de page déjà suivie : elle n'est pas lue plus loin");
  EXPECT_EQ(requestsTo(usHost, "GET", "/endpoint/").size(), 3u) << "each key followed once";
  // Everything but tenant-term's subscriptions is written.
  EXPECT_EQ(writtenRecords(box().requests()),
            (std::vector<std::string>{"tenant-usage", "tenant-usage", "fw-alpha-1", "fw-beta-1",
                                      "fw-beta-2"}));
  // The workstation quantity stays at the 1 of existingRecords: no partial count of the pages read
  // is written.
  EXPECT_EQ(quantityOf(box(), "tenant-term", "Workstation"), 1);
}

} // namespace
} // namespace e2e
