// Reconciliation against the sandbox: the changed quantities, the records nothing in
// Sophos Central claims, a tenant's third record, a tenant without a Server record, and
// a large drop held back by MAX_QUANTITY_DROP, as the run's lines, the records left
// behind, the Teams card and the dry run show them.

#include <fstream>
#include <sstream>

#include "run_fixture.hpp"
#include "sandbox/json.hpp"
#include "sandbox/teams.hpp"

namespace e2e {
namespace {

// Instance host, used to filter recorded requests.
constexpr const char* instance = "acme.my.salesforce.com";

// Alpha moves from 10/2 to 12/2; Beta keeps 5/1 and has a third record; Gamma falls from
// 100/20 to 10/20; Echo's records name no Server record; Foxtrot has no API host; two
// subscription records and one firewall record belong to nothing listed.
constexpr const char* alphaWorkstation = "a0B7Q00000000A1AAA";
constexpr const char* betaWorkstation = "a0B7Q00000000B1AAA";
constexpr const char* betaServer = "a0B7Q00000000B2AAA";
constexpr const char* betaThird = "a0B7Q00000000B3AAA";
constexpr const char* gammaWorkstation = "a0B7Q00000000C1AAA";
constexpr const char* gammaServer = "a0B7Q00000000C2AAA";
constexpr const char* echoServer = "a0B7Q00000000E1AAA";
constexpr const char* echoWorkstation = "a0B7Q00000000E2AAA";
// These three records carry the external ids "tenant-gone" and "fw-gone", which no listed tenant
// or firewall has.
constexpr const char* orphanOne = "a0B7Q00000000X1AAA";
constexpr const char* orphanTwo = "a0B7Q00000000X2AAA";
constexpr const char* orphanFirewall = "a0C7Q00000000X3AAA";

// Record order matters: Beta's records come as Workstation, Server, then the third Workstation, so
// the third one is the duplicate. Echo's category is lowercase "server", so Echo has no "Server"
// record. Foxtrot is listed without an API host, so its record F1 is neither collected nor
// orphaned. X2 has no Quantite__c. Five external objects result: four collected tenants and
// fw-alpha.
sandbox::Scenario reconciliationScenario() {
  return sandbox::parseScenario(R"({
  "sophos": {
    "clientId": "8d1c-client-id", "clientSecret": "s3cr&t=Sophos+key value", "partnerId": "partner-7f3a",
    "tenants": [
      {"id": "tenant-alpha", "name": "Alpha", "billingType": "term", "apiHost": "https://api-eu01.central.sophos.com",
       "endpoints": {"servers": 2, "workstations": 12},
       "firewalls": [{"id": "fw-alpha", "name": "alpha-hq", "status": {"connected": true}, "createdAt": "2024-01-02T03:04:05Z"}]},
      {"id": "tenant-beta", "name": "Beta", "billingType": "term", "apiHost": "https://api-eu01.central.sophos.com",
       "endpoints": {"servers": 1, "workstations": 5}},
      {"id": "tenant-gamma", "name": "Gamma", "billingType": "term", "apiHost": "https://api-eu01.central.sophos.com",
       "endpoints": {"servers": 20, "workstations": 10}},
      {"id": "tenant-echo", "name": "Echo", "billingType": "term", "apiHost": "https://api-eu01.central.sophos.com",
       "endpoints": {"servers": 1, "workstations": 1}},
      {"id": "tenant-foxtrot", "name": "Foxtrot", "billingType": "term"}
    ]
  },
  "salesforce": {
    "username": "integration@acme.example", "password": "p@ss<&>'\"word", "securityToken": "TOKENxyz123",
    "records": {
      "Cybersecurity_Software__c": [
        {"Id": "a0B7Q00000000X1AAA", "Name": "SW-000901", "ExternalId__c": "tenant-gone", "Categorie__c": "Workstation", "Quantite__c": 8},
        {"Id": "a0B7Q00000000A1AAA", "ExternalId__c": "tenant-alpha", "Categorie__c": "Workstation", "Quantite__c": 10},
        {"Id": "a0B7Q00000000A2AAA", "ExternalId__c": "tenant-alpha", "Categorie__c": "Server", "Quantite__c": 2},
        {"Id": "a0B7Q00000000B1AAA", "ExternalId__c": "tenant-beta", "Categorie__c": "Workstation", "Quantite__c": 5},
        {"Id": "a0B7Q00000000B2AAA", "ExternalId__c": "tenant-beta", "Categorie__c": "Server", "Quantite__c": 1},
        {"Id": "a0B7Q00000000C1AAA", "ExternalId__c": "tenant-gamma", "Categorie__c": "Workstation", "Quantite__c": 100},
        {"Id": "a0B7Q00000000C2AAA", "ExternalId__c": "tenant-gamma", "Categorie__c": "Server", "Quantite__c": 20},
        {"Id": "a0B7Q00000000B3AAA", "Name": "SW-000903", "ExternalId__c": "tenant-beta", "Categorie__c": "Workstation", "Quantite__c": 5},
        {"Id": "a0B7Q00000000E1AAA", "ExternalId__c": "tenant-echo", "Categorie__c": "server", "Quantite__c": 1},
        {"Id": "a0B7Q00000000E2AAA", "ExternalId__c": "tenant-echo", "Categorie__c": "Workstation", "Quantite__c": 1},
        {"Id": "a0B7Q00000000F1AAA", "ExternalId__c": "tenant-foxtrot", "Categorie__c": "Server", "Quantite__c": 3},
        {"Id": "a0B7Q00000000X2AAA", "Name": "SW-000902", "ExternalId__c": "tenant-gone", "Categorie__c": "Server"}],
      "Sophos_Firewall__c": [
        {"Id": "a0C7Q00000000A1AAA", "ExternalID__c": "fw-alpha"},
        {"Id": "a0C7Q00000000X3AAA", "Name": "FW-000903", "ExternalID__c": "fw-gone"}]}
  },
  "teams": {"path": "/webhookb2/4f7c-secret-path@d0e/IncomingWebhook/9a8b7c/55aa",
            "workflows": [{"host": "default0f1e2d3c.4b.environment.api.powerplatform.com",
                           "path": "/powerautomate/automations/direct/workflows/7c5e0a91d2b34f68/triggers/manual/paths/invoke",
                           "sig": "kX9-2qLz_SIGNATURE-c0ffee"}]}
})");
}

// Three lines in record order, software records before the firewall; each ends in "\n", so
// tagged() turns them into three WARN lines.
const std::string orphanLines =
    std::string("Enregistrement orphelin Cybersecurity_Software__c ") + orphanOne +
    " 'SW-000901' : l'identifiant externe 'tenant-gone' n'est plus listé par Sophos Central\n" +
    "Enregistrement orphelin Cybersecurity_Software__c " + orphanTwo +
    " 'SW-000902' : l'identifiant externe 'tenant-gone' n'est plus listé par Sophos Central\n" +
    "Enregistrement orphelin Sophos_Firewall__c " + orphanFirewall +
    " 'FW-000903' : l'identifiant externe 'fw-gone' n'est plus listé par Sophos Central\n";
const std::string duplicateLine = std::string("Enregistrement en double ") + betaThird +
                                  " 'SW-000903' du tenant 'Beta' (tenant-beta) : il n'est pas "
                                  "mis à jour";
// Echo's ids appear in record order, E1 then E2.
const std::string keptLine = std::string("Aucun enregistrement de catégorie Server pour le "
                                         "tenant 'Echo' (tenant-echo) parmi ses enregistrements ") +
                             echoServer + ", " + echoWorkstation +
                             " : le tenant n'est pas mis à jour";

/// Each record of the org as "id fields", its write time left out.
std::map<std::string, std::string> recordsById(const sandbox::Sandbox& box) {
  // Removing the write time lets before/after maps of an untouched record compare equal, whatever
  // the time of the run.
  std::map<std::string, std::string> records;
  for (const sandbox::ObjectRecords& object : box.records())
    for (const sandbox::StoredRecord& record : object.records) {
      sandbox::Json fields = record.fields;
      fields.erase("Derniere_mise_jour__c");
      records[record.id] = record.name + " " + sandbox::toJson(fields);
    }
  return records;
}

/// A record's "Quantite__c" as its JSON text.
std::string quantityOf(const sandbox::Sandbox& box, const std::string& id) {
  for (const sandbox::ObjectRecords& object : box.records())
    for (const sandbox::StoredRecord& record : object.records)
      if (record.id == id)
        if (const auto quantity = record.fields.find("Quantite__c");
            quantity != record.fields.end())
          return sandbox::toJson(*quantity);
  return "<none>";
}

/// The run's lines after the writes: from the first reconciliation line up to the end.
std::string reconciliationLines(const RunResult& run) {
  // Lines are chosen by tag and prefix, not by position: each WARN or ERRO line and each line
  // beginning "Quantités", in run order.
  std::string text;
  for (const LogLine& line : run.lines())
    if (line.tag == "WARN" || line.tag == "ERRO" || line.message.starts_with("Quantités"))
      text += line.tag + " " + line.message + "\n";
  return text;
}

// std::getline drops each "\n", so every line is written back with one; empty input gives an empty
// string.
std::string tagged(const std::string& tag, const std::string& lines) {
  std::string text;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    text += tag + " " + line + "\n";
  return text;
}

TEST_F(E2eTest, RunReportsChangesOrphansAndDuplicatesAndLeavesThemAlone) {
  startSandbox(reconciliationScenario());
  const std::map<std::string, std::string> before = recordsById(box());

  const RunResult run = runProgram();

  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // Expected order: Alpha's and Gamma's changes, Echo's ERRO line, then the three orphans and the
  // duplicate. Beta's 5/1 is unchanged, so no "Quantités" line names it.
  EXPECT_EQ(reconciliationLines(run),
            "INFO Quantités modifiées pour le tenant 'Alpha' (tenant-alpha) : Workstation 10 → "
            "12, Server 2 → 2\n"
            "INFO Quantités modifiées pour le tenant 'Gamma' (tenant-gamma) : Workstation 100 → "
            "10, Server 20 → 20\n"
            "ERRO " +
                keptLine + "\n" + tagged("WARN", orphanLines) + "WARN " + duplicateLine + "\n")
      << run.describe();
  EXPECT_TRUE(run.lines().back().message.starts_with("Traitement terminé")) << run.describe();

  const std::map<std::string, std::string> after = recordsById(box());
  // Foxtrot's record F1 is included: a tenant without an API host leaves its records as they are.
  for (const char* untouched : {orphanOne, orphanTwo, orphanFirewall, betaThird, echoServer,
                                echoWorkstation, "a0B7Q00000000F1AAA"})
    EXPECT_EQ(after.at(untouched), before.at(untouched)) << untouched;
  EXPECT_EQ(quantityOf(box(), alphaWorkstation), "12");
  EXPECT_EQ(quantityOf(box(), gammaWorkstation), "10");
  EXPECT_EQ(quantityOf(box(), gammaServer), "20");

  // Of Beta's [Workstation, Server, Workstation], the first two are written.
  std::vector<std::string> betaWrites;
  // Only Beta's record ids contain "a0B7Q00000000B"; the id is the text after the last '/' of the
  // PATCH target.
  for (const sandbox::RecordedRequest& r : requestsTo(instance, "PATCH"))
    if (r.target.find("a0B7Q00000000B") != std::string::npos)
      betaWrites.push_back(r.target.substr(r.target.rfind('/') + 1));
  EXPECT_EQ(betaWrites, (std::vector<std::string>{betaWorkstation, betaServer}));
  // Echo is left alone, neither created nor updated: Alpha, Beta, Gamma and the firewall
  // are updated, nothing is created.
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 12u);
  const std::vector<sandbox::RecordedRequest> report = requestsTo("acme.webhook.office.com");
  ASSERT_EQ(report.size(), 1u);
  // 5 external objects and 4 updated ones: Alpha, Beta, Gamma and fw-alpha.
  EXPECT_NE(sandbox::readableMessage(report[0].body)
                .find("Objets externes : 5\nObjets ajoutés dans Salesforce : 0\n"
                      "Objets mis à jour dans Salesforce : 4\n__________\n"),
            std::string::npos)
      << report[0].body;
}

TEST_F(E2eTest, SummaryFileHoldsWhatTheReportCountsAndTheReconciliationFound) {
  startSandbox(reconciliationScenario());
  const std::string summaryPath = testPath("last-run.json");

  // With a workflow URL, the card goes to workflowHost instead of the webhook host.
  const RunResult run = runProgram({{"SUMMARY_FILE", summaryPath}, {"TEAMS_URL", workflowUrl()}});

  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  std::ifstream file(summaryPath);
  std::stringstream text;
  text << file.rdbuf();
  const sandbox::Json summary = sandbox::parseOrThrow(text.str(), "summary");
  EXPECT_EQ(summary["status"], "completed");
  EXPECT_EQ(summary["error"], nullptr);
  EXPECT_EQ(summary["dryRun"], false);
  // The counts of the card, and of the Bilan line.
  EXPECT_EQ(summary["counts"].dump(),
            R"({"external":5,"created":0,"updated":4,"held":0,"kept":1,"orphans":3,)"
            R"("duplicates":1,"refused":0})");
  const std::vector<sandbox::RecordedRequest> cards = requestsTo(workflowHost);
  ASSERT_EQ(cards.size(), 1u);
  const std::string card = sandbox::readableMessage(cards[0].body);
  for (const char* expected :
       {"Objets externes : 5\n", "Objets ajoutés dans Salesforce : 0\n",
        "Objets mis à jour dans Salesforce : 4\n", "Enregistrements orphelins : 3\n",
        "Enregistrements en double : 1\n", "Enregistrements refusés : 0\n"})
    EXPECT_NE(card.find(expected), std::string::npos) << expected << "\n" << card;

  ASSERT_EQ(summary["tenants"].size(), 4u) << "Foxtrot, without an API host, is not collected";
  // Tenants follow the list order Alpha, Beta, Gamma, Echo, so index 3 is Echo.
  EXPECT_EQ(summary["tenants"][0].dump(),
            R"({"id":"tenant-alpha","name":"Alpha","billingType":"term","action":"updated",)"
            R"("workstations":{"old":10,"new":12},"servers":{"old":2,"new":2}})");
  EXPECT_EQ(summary["tenants"][3]["action"], "kept");
  EXPECT_EQ(
      summary["firewalls"].dump(),
      R"([{"id":"fw-alpha","name":"alpha-hq","tenantId":"tenant-alpha","action":"updated"}])");
  EXPECT_EQ(summary["orphans"].dump(),
            std::string(R"([{"object":"Cybersecurity_Software__c","id":")") + orphanOne +
                R"(","name":"SW-000901","externalId":"tenant-gone"},)" +
                R"({"object":"Cybersecurity_Software__c","id":")" + orphanTwo +
                R"(","name":"SW-000902","externalId":"tenant-gone"},)" +
                R"({"object":"Sophos_Firewall__c","id":")" + orphanFirewall +
                R"(","name":"FW-000903","externalId":"fw-gone"}])");
  EXPECT_EQ(summary["duplicates"][0]["id"], betaThird);
  EXPECT_TRUE(summary["failures"].empty());

  // The last Salesforce answer's usage: every data API call of the run, as the org counts.
  const std::size_t restCalls = requestsTo(instance, "", "/services/data/").size();
  EXPECT_EQ(summary["salesforceApiUsage"].dump(),
            R"({"used":)" + std::to_string(restCalls) + R"(,"limit":15000})");
  EXPECT_NE(card.find("Appels API Salesforce : " + std::to_string(restCalls) + " / 15000\n"),
            std::string::npos)
      << card;
  // Counts both id.sophos.com and each tenant API host, since both end in ".sophos.com".
  std::size_t sophos = 0;
  for (const sandbox::RecordedRequest& r : box().requests())
    sophos += r.host.ends_with(".sophos.com") ? 1 : 0;
  // The +1 is the login request to login.salesforce.com, which lies outside the data API path.
  EXPECT_EQ(summary["requests"].dump(), R"({"sophos":)" + std::to_string(sophos) +
                                            R"(,"salesforce":)" + std::to_string(restCalls + 1) +
                                            R"(,"teams":1,"retries":0})")
      << "the login besides the data API calls";
}

TEST_F(E2eTest, MaxQuantityDropHoldsALargerDropBack) {
  struct Case {
    const char* limit;
    std::string gammaAfter; ///< Workstation/Server
    bool held;
  } cases[] = {{"50", "100/20", true}, {"95", "10/20", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    startSandbox(reconciliationScenario());

    const RunResult run =
        runProgram({{"MAX_QUANTITY_DROP", c.limit}, {"TEAMS_URL", workflowUrl()}});

    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    EXPECT_EQ(quantityOf(box(), gammaWorkstation) + "/" + quantityOf(box(), gammaServer),
              c.gammaAfter);
    const std::string lines = reconciliationLines(run);
    const std::string heldLine =
        "WARN Mise à jour retenue pour le tenant 'Gamma' (tenant-gamma) : Workstation 100 → 10 "
        "(baisse de 90 %, MAX_QUANTITY_DROP=50)\n";
    // The held line and a "Quantités modifiées" line for Gamma exclude each other: one or the
    // other must appear, depending on the case.
    EXPECT_EQ(lines.find(heldLine) != std::string::npos, c.held) << lines;
    EXPECT_EQ(lines.find("Quantités modifiées pour le tenant 'Gamma'") == std::string::npos, c.held)
        << lines;
    // The card is only checked when Gamma is held.
    if (!c.held)
      continue;
    // Gamma is neither created nor updated: Alpha, Beta and the firewall are updated.
    const std::vector<sandbox::RecordedRequest> cards = requestsTo(workflowHost);
    ASSERT_EQ(cards.size(), 1u);
    const std::string card = sandbox::readableMessage(cards[0].body);
    // 3 updated, since Gamma is held: Alpha, Beta and fw-alpha.
    for (const char* expected :
         {"Objets mis à jour dans Salesforce : 3\n",
          "\nQuantités modifiées\nAlpha : Workstation 10 → 12, Server 2 → 2\n"
          "Mises à jour retenues\nGamma : Workstation 100 → 10, Server 20 → 20\n"
          "Enregistrements orphelins : 3\nEnregistrements en double : 1\n"})
      EXPECT_NE(card.find(expected), std::string::npos) << expected << "\n" << card;
  }
}

TEST_F(E2eTest, InvalidMaxQuantityDropStopsTheRunBeforeAnyRequest) {
  startSandbox(reconciliationScenario());
  // Out of range (0, 101), not a number, a trailing "%", a sign and a leading space must all be
  // refused alike.
  for (const char* value : {"0", "101", "half", "50%", "-5", " 50"}) {
    SCOPED_TRACE(value);
    const RunResult run = runProgram({{"MAX_QUANTITY_DROP", value}});
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    const std::vector<LogLine> lines = run.lines();
    ASSERT_FALSE(lines.empty()) << run.describe();
    EXPECT_EQ(lines.back().tag, "FTAL");
    EXPECT_EQ(lines.back().message, "La variable d'environnement 'MAX_QUANTITY_DROP' doit être "
                                    "un nombre entier de 1 à 100");
  }
  // The sandbox is started once, so this covers all six runs.
  EXPECT_TRUE(box().requests().empty()) << sandbox::requestsTable(box().requests(), false);
}

TEST_F(E2eTest, DryRunShowsTheHeldTenantAndTheRecordsLeftAside) {
  startSandbox(reconciliationScenario());
  const std::map<std::string, std::string> before = recordsById(box());

  // MAX_QUANTITY_DROP=50 makes Gamma held, as in the first case of the test above.
  const RunResult run = runProgram({{"MAX_QUANTITY_DROP", "50"}}, {"--dry-run"});

  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // The dry run prints Gamma as held with its record ids, Echo as kept, the firewall update, then
  // the orphan and duplicate lines, and finally 3 updated objects.
  for (const std::string& expected :
       {std::string("Tenant tenant-gamma \"Gamma\" : retenu, Workstation ") + gammaWorkstation +
            " 100 → 10, Server " + gammaServer + " 20 → 20\n",
        std::string("Tenant tenant-echo \"Echo\" : laissé tel quel, aucun enregistrement Server "
                    "parmi ") +
            echoServer + ", " + echoWorkstation + "\n",
        "Firewall fw-alpha \"alpha-hq\" : mise à jour, a0C7Q00000000A1AAA\n" + orphanLines +
            duplicateLine +
            "\nObjets externes : 5\nObjets ajoutés dans Salesforce : 0\n"
            "Objets mis à jour dans Salesforce : 3\n"})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.describe();
  // After a dry run, every record, write time included, must equal its state before the run.
  EXPECT_EQ(recordsById(box()), before);
  // The instance may receive only GETs; the login host is not the instance, so the login POST
  // still passes.
  for (const sandbox::RecordedRequest& r : box().requests())
    EXPECT_TRUE(r.method == "GET" || r.host != instance) << r.method << " " << r.target;
}

} // namespace
} // namespace e2e
