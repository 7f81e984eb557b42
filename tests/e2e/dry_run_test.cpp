// --dry-run against the sandbox: the run logs in, loads, collects and matches as a real
// one does, prints what it would write, and writes and posts nothing.

#include "run_fixture.hpp"

namespace e2e {
namespace {

// Host of the Salesforce instance; any POST or PATCH there would be a write.
constexpr const char* instance = "acme.my.salesforce.com";

/// tenant-usage has both its records, tenant-term only its Server record (a run
/// stopped half-way), and one firewall out of three exists.
sandbox::Scenario scenarioWithRecords() {
  sandbox::Scenario scenario = baseScenario();
  scenario.salesforce.records = sandbox::parseOrThrow(R"({
    "Cybersecurity_Software__c": [
      {"Id": "a0B7Q00000000A1AAA", "ExternalId__c": "tenant-usage", "Categorie__c": "Workstation", "Quantite__c": 40},
      {"Id": "a0B7Q00000000A2AAA", "ExternalId__c": "tenant-usage", "Categorie__c": "Server", "Quantite__c": 7},
      {"Id": "a0B7Q00000000A3AAA", "ExternalId__c": "tenant-term", "Categorie__c": "Server", "Quantite__c": 1}],
    "Sophos_Firewall__c": [{"Id": "a0C7Q00000000B1AAA", "ExternalID__c": "fw-beta-1"}]})",
                                                      "records");
  return scenario;
}

TEST_F(E2eTest, DryRunPrintsThePlanAndWritesNothing) {
  startSandbox(scenarioWithRecords());
  // Snapshot taken before the run, compared with the records after it to show that nothing
  // changed.
  const std::string recordsBefore = sandbox::recordsTable(box().records());

  const RunResult run = runProgram({}, {"--dry-run"});

  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // Plan lines are untagged, and the counts follow from them: five plan lines give 5 external
  // objects, split as 3 added and 2 updated (3 + 2 = 5); tenant-term lacks its Workstation record,
  // so it is repaired with a new one, while tenant-usage is a plain update.
  const std::vector<LogLine> expected{
      {"INFO", "No .env file to load"},
      {"INFO", "Nouvelle execution pour fleetledgerbridge"},
      {"INFO", "Essai à blanc : rien ne sera écrit dans Salesforce ni envoyé à Teams"},
      {"", "Tenant tenant-usage \"Alpha Industries\" : mise à jour, Workstation "
           "a0B7Q00000000A1AAA 40 → 42, Server a0B7Q00000000A2AAA 7 → 7, compte "
           "0012p00002MLt0VAAT (compte par défaut)"},
      {"", "Tenant tenant-term \"Beta & Co\" : réparation, Workstation nouveau → 3, Server "
           "a0B7Q00000000A3AAA 1 → 2, compte 0012p00002MLt0VAAT (compte par défaut)"},
      {"", "Firewall fw-alpha-1 \"alpha-hq\" : création"},
      {"", "Firewall fw-beta-1 \"beta-office\" : mise à jour, a0C7Q00000000B1AAA"},
      {"", "Firewall fw-beta-2 \"beta-branch\" : création"},
      {"", "Objets externes : 5"},
      {"", "Objets ajoutés dans Salesforce : 3"},
      {"", "Objets mis à jour dans Salesforce : 2"},
  };
  const std::vector<LogLine> lines = run.lines();
  // One more line than expected: the closing timing line, whose duration varies and is checked by
  // prefix only.
  ASSERT_EQ(lines.size(), expected.size() + 1) << run.describe();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].tag, expected[i].tag) << run.describe();
    EXPECT_EQ(lines[i].message, expected[i].message) << run.describe();
  }
  EXPECT_TRUE(lines.back().message.starts_with("Traitement terminé en ")) << run.describe();

  // The quantities come from the query; nothing was written, nothing posted.
  bool quantitiesSelected = false;
  for (const sandbox::RecordedRequest& r : box().requests()) {
    // Looks for the URL-encoded select list, %2C being a comma and + a space, to show that the
    // quantities were read from Salesforce.
    quantitiesSelected |= r.target.find("Categorie__c%2C+Quantite__c+FROM") != std::string::npos;
    // A non-GET may only go to another host, such as the Sophos token request.
    EXPECT_TRUE(r.method == "GET" || r.host != instance) << r.method << " " << r.target;
    EXPECT_NE(r.host, "acme.webhook.office.com") << r.method << " " << r.target;
  }
  EXPECT_TRUE(quantitiesSelected) << sandbox::requestsTable(box().requests(), false);
  // No sobjects request at all, so neither writes nor reads by Id.
  EXPECT_EQ(requestsTo(instance, "GET", "/services/data/v51.0/sobjects/").size(), 0u);
  EXPECT_EQ(sandbox::recordsTable(box().records()), recordsBefore);
}

TEST_F(E2eTest, RealRunReportsTheCountsTheDryRunPrinted) {
  // Same seeded records for both runs; since the dry run writes nothing, the real run starts from
  // what the dry run saw and must report the same counts.
  startSandbox(scenarioWithRecords());
  const RunResult dryRun = runProgram({}, {"--dry-run"});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.describe();
  ASSERT_NE(dryRun.out.find("Objets ajoutés dans Salesforce : 3\n"
                            "Objets mis à jour dans Salesforce : 2\n"),
            std::string::npos)
      << dryRun.describe();

  ASSERT_EQ(runProgram().exitStatus, 0);
  const std::vector<sandbox::RecordedRequest> posts = requestsTo("acme.webhook.office.com");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find("Objets ajoutés dans Salesforce : \\u003cb\\u003e3\\u003c/b"),
            std::string::npos)
      << posts[0].body;
  EXPECT_NE(posts[0].body.find("Objets mis à jour dans Salesforce : \\u003cb\\u003e2\\u003c/b"),
            std::string::npos)
      << posts[0].body;
}

} // namespace
} // namespace e2e
