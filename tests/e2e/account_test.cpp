// The account of new records, against the sandbox: the tenant's own account, an Account
// found by SALESFORCE_ACCOUNT_FIELD, or the default one, in the records left behind and
// in what a dry run shows.

#include "run_fixture.hpp"

namespace e2e {
namespace {

// Host whose requests count as requests to the org in queriesSent and in the write checks.
constexpr const char* instance = "acme.my.salesforce.com";
// Account that new records get when neither the tenant's records nor an Account field name one.
constexpr const char* defaultAccount = "0012p00002MLt0VAAT";
constexpr const char* accountField = "Sophos_Tenant_ID__c";
// Compared byte for byte with each sent query, so it must match the program's SOQL exactly.
constexpr const char* accountQuery =
    "SELECT Id, Sophos_Tenant_ID__c FROM Account WHERE Sophos_Tenant_ID__c != null";

/// The base scenario with these Salesforce records (JSON of the scenario's "records").
sandbox::Scenario scenarioWith(const std::string& records, int queryBatchSize = 2000) {
  // The records replace the base scenario's own. A batch size of 1 makes each query answer come in
  // one-record batches.
  sandbox::Scenario scenario = baseScenario();
  scenario.salesforce.records = sandbox::parseOrThrow(records, "records");
  scenario.salesforce.batchSize = queryBatchSize;
  return scenario;
}

/// Each subscription record as "<tenant>/<category>" and each firewall record by its id,
/// with its account.
std::map<std::string, std::string>
accountsOfRecords(const std::vector<sandbox::ObjectRecords>& all) {
  // Subscriptions are keyed by ExternalId__c and firewalls by ExternalID__c, with different case;
  // a later record with the same key overwrites an earlier one.
  std::map<std::string, std::string> accounts;
  for (const sandbox::ObjectRecords& object : all)
    for (const sandbox::StoredRecord& record : object.records) {
      if (object.type == "Cybersecurity_Software__c")
        accounts[record.textField("ExternalId__c") + "/" + record.textField("Categorie__c")] =
            record.textField("Compte__c");
      else if (object.type == "Sophos_Firewall__c")
        accounts[record.textField("ExternalID__c")] = record.textField("Compte__c");
    }
  return accounts;
}

/// The SOQL text of every query (not its later batches) sent to the org from the
/// `first` request on.
std::vector<std::string> queriesSent(const std::vector<sandbox::RecordedRequest>& requests,
                                     std::size_t first) {
  // Only the query path itself counts, so follow-up batches are not counted again; each SOQL text
  // is read from the "q" parameter of the query string.
  std::vector<std::string> queries;
  for (std::size_t i = first; i < requests.size(); ++i)
    if (const sandbox::RecordedRequest& r = requests[i];
        r.host == instance && r.path() == "/services/data/v51.0/query")
      queries.push_back(sandbox::parseForm(r.target.substr(r.target.find('?') + 1))["q"]);
  return queries;
}

/// The account part of the dry run's line of `tenantId`: what follows its quantities.
std::string accountShown(const RunResult& run, const std::string& tenantId) {
  // The first matching line wins. Skipping ", " leaves for example "compte X (compte du tenant)",
  // the form that shown() builds.
  for (const LogLine& line : run.lines())
    if (line.message.starts_with("Tenant " + tenantId + " "))
      if (const std::size_t at = line.message.find(", compte "); at != std::string::npos)
        return line.message.substr(at + 2);
  // A value that no expectation holds, so a missing line fails with a readable value.
  return "<none>";
}

std::string shown(const std::string& account, const std::string& reason) {
  return "compte " + account + " (" + reason + ")";
}

TEST_F(E2eTest, NewRecordsGoToTheTenantsAccountTheAccountHoldingItsIdOrTheDefault) {
  // The accounts that the scenarios' JSON names.
  const std::string x = "0017Q000000000XAAA";
  const std::string y = "0017Q000000000YAAA";
  const std::string w = "0017Q000000000WAAA";
  // Case one: tenant-term already has a record on x, so its new records go there. Case two: y and
  // x both hold tenant-usage, and the first, y, wins with a warning; the existing
  // tenant-term/Server keeps the default account. Case three: "TENANT-USAGE" does not match byte
  // for byte, and w, found by field, beats x, the tenant's own account, for new records.
  struct Case {
    const char* name;
    sandbox::Scenario scenario;
    std::map<std::string, std::string> settings;
    std::map<std::string, std::string> dryRunShows; ///< by tenant
    std::map<std::string, std::string> accounts;    ///< of every record after the run
    std::vector<std::string> warnings;
  } cases[] = {
      {"the tenant's own account",
       scenarioWith(R"({"Cybersecurity_Software__c": [
           {"ExternalId__c": "tenant-term", "Categorie__c": "Workstation",
            "Compte__c": "0017Q000000000XAAA"}]})"),
       {},
       {{"tenant-usage", shown(defaultAccount, "compte par défaut")},
        {"tenant-term", shown(x, "compte du tenant")}},
       {{"tenant-usage/Workstation", defaultAccount},
        {"tenant-usage/Server", defaultAccount},
        {"fw-alpha-1", defaultAccount},
        {"tenant-term/Workstation", x},
        {"tenant-term/Server", x},
        {"fw-beta-1", x},
        {"fw-beta-2", x}},
       {}},
      // In batches: the sObject Collections writes take each record's account too.
      {"the Account holding the tenant id, the first of two",
       scenarioWith(R"({"Account": [
           {"Id": "0017Q000000000YAAA", "Name": "Alpha Industries",
            "Sophos_Tenant_ID__c": "tenant-usage"},
           {"Id": "0017Q000000000WAAA", "Name": "Beta & Co", "Sophos_Tenant_ID__c": "tenant-term"},
           {"Id": "0017Q000000000XAAA", "Name": "Alpha, doublon",
            "Sophos_Tenant_ID__c": "tenant-usage"},
           {"Name": "Sans tenant"}],
         "Cybersecurity_Software__c": [
           {"ExternalId__c": "tenant-term", "Categorie__c": "Server",
            "Compte__c": "0012p00002MLt0VAAT"}]})"),
       {{"SALESFORCE_ACCOUNT_FIELD", accountField}, {"SALESFORCE_BATCH_SIZE", ""}},
       {{"tenant-usage", shown(y, "champ Sophos_Tenant_ID__c")},
        {"tenant-term", shown(w, "champ Sophos_Tenant_ID__c")}},
       {{"tenant-usage/Workstation", y},
        {"tenant-usage/Server", y},
        {"fw-alpha-1", y},
        {"tenant-term/Workstation", w},
        {"tenant-term/Server", defaultAccount},
        {"fw-beta-1", w},
        {"fw-beta-2", w}},
       {"Les comptes " + y + " et " + x +
        " portent tous deux le tenant 'tenant-usage' dans Sophos_Tenant_ID__c : les nouveaux "
        "objets du tenant vont sur " +
        y}},
      // One Account per query batch: the match sits in the second.
      {"the Account over the tenant's own; none holding the id byte for byte",
       scenarioWith(R"({"Account": [
           {"Id": "0017Q000000000XAAA", "Name": "Alpha Industries",
            "Sophos_Tenant_ID__c": "TENANT-USAGE"},
           {"Id": "0017Q000000000WAAA", "Name": "Beta & Co", "Sophos_Tenant_ID__c": "tenant-term"}],
         "Cybersecurity_Software__c": [
           {"ExternalId__c": "tenant-term", "Categorie__c": "Workstation",
            "Compte__c": "0017Q000000000XAAA"}]})",
                    1),
       {{"SALESFORCE_ACCOUNT_FIELD", accountField}},
       {{"tenant-usage", shown(defaultAccount, "compte par défaut")},
        {"tenant-term", shown(w, "champ Sophos_Tenant_ID__c")}},
       {{"tenant-usage/Workstation", defaultAccount},
        {"tenant-usage/Server", defaultAccount},
        {"fw-alpha-1", defaultAccount},
        {"tenant-term/Workstation", x},
        {"tenant-term/Server", w},
        {"fw-beta-1", w},
        {"fw-beta-2", w}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startSandbox(c.scenario);
    // The Account query is expected exactly once with the setting and never without it.
    const bool byField = c.settings.contains("SALESFORCE_ACCOUNT_FIELD");

    // The dry run comes first; its requests are left out because requestsBefore is taken after it.
    const RunResult dryRun = runProgram(c.settings, {"--dry-run"});
    ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.describe();
    for (const auto& [tenant, account] : c.dryRunShows)
      EXPECT_EQ(accountShown(dryRun, tenant), account) << tenant << "\n" << dryRun.describe();

    const std::size_t requestsBefore = box().requests().size();
    const RunResult run = runProgram(c.settings);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    // The whole map is compared, so an extra or missing record fails too.
    EXPECT_EQ(accountsOfRecords(box().records()), c.accounts);

    // Only WARN lines are kept, and the expected list must match in content and order.
    std::vector<std::string> warnings;
    for (const LogLine& line : run.lines())
      if (line.tag == "WARN")
        warnings.push_back(line.message);
    EXPECT_EQ(warnings, c.warnings) << run.describe();
    const std::vector<sandbox::RecordedRequest> all = box().requests();
    // Each request of the real run is checked: any non-GET request may not name Account in its
    // target or carry "Account" in its body.
    const std::vector<std::string> queries = queriesSent(all, requestsBefore);
    EXPECT_EQ(std::count(queries.begin(), queries.end(), accountQuery), byField ? 1 : 0)
        << testing::PrintToString(queries);
    // The job reads Account and never writes it.
    for (std::size_t i = requestsBefore; i < all.size(); ++i)
      EXPECT_TRUE(all[i].method == "GET" || (all[i].target.find("Account") == std::string::npos &&
                                             all[i].body.find("\"Account\"") == std::string::npos))
          << all[i].method << " " << all[i].target;
  }
}

// A value with a space and a semicolon is rejected on its own: the run ends with exit 1 and a
// final FTAL line.
TEST_F(E2eTest, AccountFieldThatIsNoFieldNameStopsTheRunBeforeAnyRequest) {
  startSandbox(baseScenario());
  const RunResult run = runProgram({{"SALESFORCE_ACCOUNT_FIELD", "Sophos Tenant; DELETE"}});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  const std::vector<LogLine> lines = run.lines();
  ASSERT_FALSE(lines.empty()) << run.describe();
  EXPECT_EQ(lines.back().tag, "FTAL");
  EXPECT_TRUE(lines.back().message.starts_with(
      "La variable d'environnement 'SALESFORCE_ACCOUNT_FIELD' doit être le nom d'API"))
      << run.describe();
  // No request at all, to any host, so the check comes before the first request.
  EXPECT_TRUE(box().requests().empty()) << sandbox::requestsTable(box().requests(), false);
}

// An unknown field fails in Salesforce with INVALID_FIELD; a name that differs only in case fails
// in the program's check that the answer carries the field under that exact name.
TEST_F(E2eTest, AccountFieldThatSalesforceDoesNotAnswerEndsTheRunWithNothingWritten) {
  const struct {
    const char* name;
    const char* field;
    const char* error;
  } cases[] = {
      {"a field Account does not have", "Tenant_Inconnu__c",
       R"('[\s\S]*Error Code: INVALID_FIELD')"},
      {"the field named in another case", "sophos_tenant_id__c",
       "'le champ sophos_tenant_id__c de Account ne donne pas de texte sous ce nom, casse "
       "comprise'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = scenarioWith(R"({
        "Account": [{"Name": "Beta & Co", "Sophos_Tenant_ID__c": "tenant-term"}],
        "Cybersecurity_Software__c": [
          {"ExternalId__c": "tenant-term", "Categorie__c": "Workstation"}]})");
    startSandbox(scenario);
    // Snapshot for the final check that the failed run wrote nothing.
    const std::string recordsBefore = sandbox::recordsTable(box().records());

    const RunResult run = runProgram({{"SALESFORCE_ACCOUNT_FIELD", c.field}});

    // The pattern ends in "\n$", so the error must be the last output line; the 16 characters in
    // the class match the timestamp.
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    // Salesforce's message may span lines; the query ends the last one.
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex(R"(\[ERRO\] [0-9/ :]{16} Erreur )" + std::string(c.error) +
                            " pendant la requete : SELECT Id, " + c.field + " FROM Account WHERE " +
                            c.field + " != null\n$")))
        << run.describe();
    // Requests to the org must be GETs or go to the SOAP path, and the webhook host is never
    // called.
    for (const sandbox::RecordedRequest& r : box().requests()) {
      EXPECT_TRUE(r.host != instance || r.method == "GET" || r.path().starts_with("/services/Soap"))
          << r.method << " " << r.target;
      EXPECT_NE(r.host, "acme.webhook.office.com");
    }
    EXPECT_EQ(sandbox::recordsTable(box().records()), recordsBefore);
  }
}

} // namespace
} // namespace e2e
