// --check against the sandbox: every check passes on an org that has what the job needs,
// nothing is written or posted, and an unknown default account or a field the org lacks
// is a failed line naming it, with exit status 1.

#include "run_fixture.hpp"

namespace e2e {
namespace {

// Id of the single Account that orgScenario seeds, and the default account that the expected check
// lines name when SALESFORCE_DEFAULT_ACCOUNT_ID is left alone; the first test expects exactly one
// read of it by Id.
constexpr const char* defaultAccount = "0012p00002MLt0VAAT";

/// The base scenario with the default account in the org, and `missingFields` missing.
sandbox::Scenario orgScenario(std::vector<std::string> missingFields = {}) {
  sandbox::Scenario scenario = baseScenario();
  // Replaces whatever records the base scenario held, so the org has this one Account and no
  // subscription or firewall records; its Sophos_Tenant_ID__c field is the one the first test
  // names in SALESFORCE_ACCOUNT_FIELD.
  scenario.salesforce.records = sandbox::parseOrThrow(
      R"({"Account": [{"Id": "0012p00002MLt0VAAT", "Name": "Default",
                       "Sophos_Tenant_ID__c": "tenant-term"}]})",
      "records");
  // Entries are written as Object.Field; the failed check line of each object names only the field
  // part, as FieldsTheOrgLacksAreAllNamed shows.
  scenario.salesforce.missingFields = std::move(missingFields);
  return scenario;
}

// Runs the program with --check and inspects both what the check prints and what reached the
// sandbox.
class CheckTest : public E2eTest {
protected:
  // emplace leaves an existing key untouched, so a TEAMS_URL given by the caller wins over the
  // Workflows address set here; without it the run keeps the Office 365 connector address, which
  // the Teams check refuses.
  RunResult check(std::map<std::string, std::string> overrides = {}) {
    overrides.emplace("TEAMS_URL", workflowUrl());
    return runProgram(overrides, {"--check"});
  }

  /// The lines of standard output that are check lines.
  static std::vector<std::string> checkLines(const RunResult& run) {
    // Check lines carry no tag, unlike the INFO, ERRO or FTAL log lines, so an empty tag is what
    // separates them.
    std::vector<std::string> lines;
    for (const LogLine& line : run.lines())
      if (line.tag.empty())
        lines.push_back(line.message);
    return lines;
  }

  // Only GETs may go out, besides the Sophos token request and the Salesforce login (SOAP or OAuth
  // token), which a check needs before it can read anything; neither Teams host may see any
  // request at all, whatever its method.
  void expectNothingWrittenOrPosted() {
    for (const sandbox::RecordedRequest& request : box().requests()) {
      SCOPED_TRACE(request.method + " " + request.host + request.target);
      const bool sophosToken = request.host == "id.sophos.com";
      const bool login = request.target.starts_with("/services/Soap/") ||
                         request.target.starts_with("/services/oauth2/token");
      EXPECT_TRUE(request.method == "GET" || sophosToken || login);
      EXPECT_NE(request.host, workflowHost);
      EXPECT_NE(request.host, "acme.webhook.office.com");
    }
  }
};

TEST_F(CheckTest, EveryCheckPassesAndNothingIsWrittenOrPosted) {
  startSandbox(orgScenario());
  // Names a field that the seeded Account carries, so the Account read check passes.
  const RunResult run = check({{"SALESFORCE_ACCOUNT_FIELD", "Sophos_Tenant_ID__c"}});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // Compared as a whole vector, so both the order of the checks and their count of ten are pinned.
  const std::vector<std::string> expected = {
      "OK     Réglages : lus et valides",
      "OK     Connexion à Salesforce (mot de passe) : acme.my.salesforce.com",
      "OK     Lecture de Cybersecurity_Software__c : 11 champs lisibles",
      "OK     Lecture de Sophos_Firewall__c : 15 champs lisibles",
      "OK     Lecture de Account : 2 champs lisibles",
      "OK     Compte par défaut 0012p00002MLt0VAAT : présent dans l'org",
      "OK     Jeton Sophos Central : obtenu pour 8d1c-client-id",
      "OK     Identité du partenaire Sophos Central : partner-7f3a",
      "OK     Première page des tenants Sophos Central : 2 tenant(s) listé(s)",
      std::string("OK     Adresse Teams https://") + workflowHost +
          ":443 : carte Workflows, rien n'est envoyé",
  };
  EXPECT_EQ(checkLines(run), expected) << run.describe();
  expectNothingWrittenOrPosted();
  // Nothing was created on either object the job writes to.
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 0u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 0u);
  // One query per object, each reading one record.
  const auto queries = requestsTo("acme.my.salesforce.com", "GET", "/services/data/v51.0/query");
  // Each query must end in +LIMIT+1, the URL-encoded form of LIMIT 1.
  ASSERT_EQ(queries.size(), 3u) << run.describe();
  for (const sandbox::RecordedRequest& query : queries)
    EXPECT_TRUE(query.target.ends_with("+LIMIT+1")) << query.target;
  // The default account is read once, by its Id through the sobjects path rather than by a query.
  EXPECT_EQ(requestsTo("acme.my.salesforce.com", "GET",
                       std::string("/services/data/v51.0/sobjects/Account/") + defaultAccount)
                .size(),
            1u);
}

TEST_F(CheckTest, AnUnknownDefaultAccountIsAFailedLineNamingIt) {
  startSandbox(orgScenario());
  // An Id absent from the seeded org, so the lookup answers NOT_FOUND and the failed line ends
  // with the setting to correct.
  const RunResult run = check({{"SALESFORCE_DEFAULT_ACCOUNT_ID", "001000000000000AAA"}});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_TRUE(hasLine(run.lines(), "",
                      "ÉCHEC  Compte par défaut 001000000000000AAA : introuvable dans l'org "
                      "(NOT_FOUND) : SALESFORCE_DEFAULT_ACCOUNT_ID"))
      << run.describe();
  // The later checks still run, and the check writes no fatal line of its own.
  EXPECT_TRUE(hasLine(run.lines(), "", "OK     Jeton Sophos Central : obtenu pour 8d1c-client-id"))
      << run.describe();
  // A failed check only sets exit status 1; no line may be tagged FTAL.
  for (const LogLine& line : run.lines())
    EXPECT_NE(line.tag, "FTAL") << run.describe();
  expectNothingWrittenOrPosted();
}

TEST_F(CheckTest, FieldsTheOrgLacksAreAllNamed) {
  // Three absent fields over two objects: each object's failed line lists its own,
  // comma-separated, e.g. Firmware_version__c, Modele__c for Sophos_Firewall__c and Quantite__c
  // alone for Cybersecurity_Software__c.
  startSandbox(
      orgScenario({"Sophos_Firewall__c.Firmware_version__c", "Sophos_Firewall__c.Modele__c",
                   "Cybersecurity_Software__c.Quantite__c"}));
  const RunResult run = check();
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_TRUE(hasLine(run.lines(), "",
                      "ÉCHEC  Lecture de Cybersecurity_Software__c : champ(s) absent(s) ou "
                      "invisible(s) pour l'utilisateur : Quantite__c (INVALID_FIELD)"))
      << run.describe();
  EXPECT_TRUE(hasLine(run.lines(), "",
                      "ÉCHEC  Lecture de Sophos_Firewall__c : champ(s) absent(s) ou "
                      "invisible(s) pour l'utilisateur : Firmware_version__c, Modele__c "
                      "(INVALID_FIELD)"))
      << run.describe();
  expectNothingWrittenOrPosted();
}

TEST_F(CheckTest, ChecksThatNeedARefusedLoginAreNotRun) {
  startSandbox(orgScenario());
  // A password the sandbox refuses, so every check that needs a Salesforce session is marked SAUTÉ
  // with the reason instead of being run.
  const RunResult run = check({{"SALESFORCE_PWD", "wrong-password"}});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  const std::vector<std::string> lines = checkLines(run);
  const std::vector<std::string> expectedStart = {
      "OK     Réglages : lus et valides",
      std::string("ÉCHEC  Connexion à Salesforce (mot de passe) : Erreur à l'authentification "
                  "pour '") +
          sfUser + "'",
      "SAUTÉ  Lecture de Cybersecurity_Software__c : non vérifié : la connexion à Salesforce a "
      "échoué",
      "SAUTÉ  Lecture de Sophos_Firewall__c : non vérifié : la connexion à Salesforce a échoué",
      "SAUTÉ  Compte par défaut 0012p00002MLt0VAAT : non vérifié : la connexion à Salesforce a "
      "échoué",
  };
  // Guards the slice below, which compares only the first five lines; the lines after them are not
  // pinned here.
  ASSERT_GE(lines.size(), expectedStart.size()) << run.describe();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expectedStart)
      << run.describe();
  // No request at all reached the data API, so the skipped checks sent nothing.
  EXPECT_TRUE(requestsTo("acme.my.salesforce.com", "GET", "/services/data").empty());
}

TEST_F(CheckTest, RefusedSettingsAndAConnectorAddressAreFailedLines) {
  startSandbox(orgScenario());
  {
    SCOPED_TRACE("a missing setting: nothing is sent");
    // An empty value counts as undefined: the settings check fails first and no request leaves the
    // program.
    const RunResult run = runProgram({{"SOPHOS_ID", ""}}, {"--check"});
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    const std::vector<std::string> lines = checkLines(run);
    ASSERT_FALSE(lines.empty()) << run.describe();
    EXPECT_EQ(lines.front(),
              "ÉCHEC  Réglages : La variable d'environnement 'SOPHOS_ID' n'est pas définie");
    // Six check lines in all, the settings failure first, while the request log stays empty.
    EXPECT_EQ(lines.size(), 6u) << run.describe();
    EXPECT_TRUE(box().requests().empty());
  }
  {
    SCOPED_TRACE("an Office 365 connector address: never posted");
    // Plain runProgram rather than check(), so TEAMS_URL keeps its default connector address.
    const RunResult run = runProgram({}, {"--check"});
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    EXPECT_TRUE(hasLine(run.lines(), "",
                        "ÉCHEC  Adresse Teams https://acme.webhook.office.com : les connecteurs "
                        "Office 365 ne livrent plus rien : créez un webhook Workflows"))
        << run.describe();
    expectNothingWrittenOrPosted();
  }
}

} // namespace
} // namespace e2e
