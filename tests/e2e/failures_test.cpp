// Runs that cannot complete: refusals and broken connections in each service end
// Runs that cannot complete: refusals and broken connections in each service end
// the program with status 1 after a line that names the failure. A refused record write
// ends it only after every other record and the report; a failure of one tenant's own
// requests costs only that tenant (sophos_collection_test.cpp).

#include <functional>

#include "run_fixture.hpp"

namespace e2e {
namespace {

// Host of the Salesforce instance; a POST or PATCH there counts as a record write in
// expectFailedRun.
constexpr const char* instance = "acme.my.salesforce.com";
// URL-encoded path and query of the subscription read, %2C a comma and + a space; used as the path
// of a reset fault.
constexpr const char* softwareQuery =
    "/services/data/v51.0/"
    "query?q=SELECT+Name%2C+Id%2C+ExternalId__c%2C+Compte__c%2C+Categorie__c%2C+Quantite__c+FROM+"
    "Cybersecurity_Software__c";
// The firewall read in the same encoding, the SELECT that the query-refused case expects in its
// error line.
constexpr const char* firewallQuery =
    "/services/data/v51.0/"
    "query?q=SELECT+Name%2C+Id%2C+ExternalId__c%2C+Compte__c+FROM+Sophos_Firewall__c";

// One failure scenario: how to arrange the sandbox and what the failed run must leave behind.
struct Case {
  const char* name;
  std::function<void(sandbox::Scenario&)> arrange;
  std::vector<LogLine> lastLines; ///< the final lines of stdout; an empty message matches any text
  std::vector<std::string> plainLines; ///< lines that stderr must hold
  bool salesforceWritten = false;      ///< whether creates/updates may have been sent
  bool reportSent = false;             ///< a refused record stops nothing: the report goes out
};

// Shared assertions for one failed run: exit status 1, the two opening lines, the last lines of
// stdout, the required stderr lines, and which requests went out.
void expectFailedRun(const Case& c, const RunResult& run, const sandbox::Sandbox& box) {
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  std::vector<LogLine> lines = run.lines();
  // Two more than lastLines, for the two opening lines checked by index just below.
  ASSERT_GE(lines.size(), c.lastLines.size() + 2) << run.describe();
  EXPECT_EQ(lines[0].message, "No .env file to load");
  EXPECT_EQ(lines[1].message, "Nouvelle execution pour fleetledgerbridge");
  std::size_t offset = lines.size() - c.lastLines.size();
  for (std::size_t i = 0; i < c.lastLines.size(); ++i) {
    EXPECT_EQ(lines[offset + i].tag, c.lastLines[i].tag) << run.describe();
    if (!c.lastLines[i].message.empty()) {
      EXPECT_EQ(lines[offset + i].message, c.lastLines[i].message) << run.describe();
    }
  }
  // stderr lines are looked up anywhere, in any order; extra lines are allowed.
  std::vector<std::string> plain = run.plainLines();
  for (const std::string& expected : c.plainLines)
    EXPECT_NE(std::find(plain.begin(), plain.end(), expected), plain.end())
        << "missing on stderr: " << expected << "\n"
        << run.describe();
  bool reported = false, written = false;
  for (const sandbox::RecordedRequest& r : box.requests()) {
    // A webhook request counts as a report only if it got a status; in the Teams reset case the
    // only webhook request is cut off, and reportSent stays false.
    reported |= r.host == "acme.webhook.office.com" && r.status != 0;
    written |= r.host == instance && (r.method == "POST" || r.method == "PATCH");
  }
  EXPECT_EQ(reported, c.reportSent) << "only a refused record write lets the report through";
  // salesforceWritten only lifts the ban on writes; it never requires one.
  if (!c.salesforceWritten) {
    EXPECT_FALSE(written) << "nothing is written to Salesforce before this failure";
  }
}

class FailureTest : public E2eTest {
protected:
  /// Each case on a fresh sandbox: the base scenario, arranged, then one run in which
  /// the failure is met once (retries and what follows them: resilience_test.cpp).
  void check(const std::vector<Case>& cases) {
    // A fresh sandbox per case, so the faults and records of one case never reach the next.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      sandbox::Scenario scenario = baseScenario();
      c.arrange(scenario);
      startSandbox(std::move(scenario));
      // HTTP_RETRIES 0 makes the single fault final instead of retried.
      expectFailedRun(c, runProgram({{"HTTP_RETRIES", "0"}}), box());
    }
  }
};

// Fatal line of a refused Salesforce login, shared by the wrong-password and login-reset cases.
const std::string fatalLogin = "Erreur à l'authentification pour 'integration@acme.example'";

TEST_F(FailureTest, SalesforceRefusals) {
  check({
      {"wrong password",
       [](sandbox::Scenario& s) { s.salesforce.password = "another password"; },
       {{"FTAL", fatalLogin}},
       {"[tallowmarsh] request failed, 500"}},
      {"query refused",
       [](sandbox::Scenario& s) {
         // Only the firewall query is refused, so the error line names its SELECT.
         s.faults.push_back(
             answer(instance, "GET", firewallQuery, 400,
                    R"([{"message":"Too many queries","errorCode":"REQUEST_LIMIT_EXCEEDED"}])"));
       },
       {{"ERRO",
         "Erreur '[tallowmarsh] Error. http code: 400 Error Message:  Too many queries Error Code: "
         "REQUEST_LIMIT_EXCEEDED' pendant la requete : SELECT Name, Id, ExternalId__c, Compte__c "
         "FROM "
         "Sophos_Firewall__c"}},
       {"[tallowmarsh] request failed, 400",
        "[tallowmarsh] HTTP GET request failed: https://acme.my.salesforce.com" +
            std::string(firewallQuery)}},
      {"firewall create refused",
       [](sandbox::Scenario& s) {
         // Firewall creates are refused: the three firewalls fail and the two tenants go through,
         // so the Bilan adds up as 2 + 0 + 0 + 3 = 5, and the FTAL line comes only after that
         // report.
         s.faults.push_back(answer(
             instance, "POST", "/services/data/v51.0/sobjects/Sophos_Firewall__c", 400,
             R"([{"message":"Bad value","errorCode":"FIELD_CUSTOM_VALIDATION_EXCEPTION","fields":[]}])"));
       },
       {{"ERRO", "Échec d'écriture dans Salesforce : création de Sophos_Firewall__c pour "
                 "l'ExternalId fw-beta-2 : FIELD_CUSTOM_VALIDATION_EXCEPTION : Bad value"},
        {"INFO", "Bilan : 5 objets externes, 2 ajoutés, 0 mis à jour, 0 retenus, 3 refusés"},
        {"FTAL", "Salesforce ne veut pas créer mon firewall 🙄."}},
       {"[tallowmarsh] request failed, 400",
        "[tallowmarsh] failed to process http request, [tallowmarsh] Error. http code: 400 Error "
        "Message:  Bad value "
        "Error Code: FIELD_CUSTOM_VALIDATION_EXCEPTION"},
       true,
       true},
      {"subscription create refused",
       [](sandbox::Scenario& s) {
         // Subscription creates are refused: 3 added plus 2 refused make the 5 external objects,
         // and the error line names the Server record of tenant-term.
         s.faults.push_back(
             answer(instance, "POST", "/services/data/v51.0/sobjects/Cybersecurity_Software__c",
                    400, R"([{"message":"Bad value","errorCode":"INVALID_FIELD","fields":[]}])"));
       },
       {{"ERRO", "Échec d'écriture dans Salesforce : création de Cybersecurity_Software__c "
                 "(Server) pour l'ExternalId tenant-term : INVALID_FIELD : Bad value"},
        {"INFO", "Bilan : 5 objets externes, 3 ajoutés, 0 mis à jour, 0 retenus, 2 refusés"},
        {"FTAL", "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶"}},
       {"[tallowmarsh] request failed, 400"},
       true,
       true},
      {"firewall update refused",
       [](sandbox::Scenario& s) {
         // Seeds fw-beta-2 so the run updates it rather than creating it; the PATCH is answered
         // 404.
         s.salesforce.records = sandbox::parseOrThrow(
             R"({"Sophos_Firewall__c": [{"ExternalID__c": "fw-beta-2"}]})", "");
         s.faults.push_back(answer(
             instance, "PATCH", "/services/data/v51.0/sobjects/Sophos_Firewall__c", 404,
             R"([{"message":"The requested resource does not exist","errorCode":"NOT_FOUND"}])"));
       },
       {{"ERRO", "Échec d'écriture dans Salesforce : mise à jour de Sophos_Firewall__c pour "
                 "l'ExternalId fw-beta-2 : NOT_FOUND : The requested resource does not exist"},
        {"INFO", "Bilan : 5 objets externes, 4 ajoutés, 0 mis à jour, 0 retenus, 1 refusés"},
        {"FTAL", "Salesforce ne veut pas mettre à jour mon firewall 🙄."}},
       {"[tallowmarsh] request failed, 404"},
       true,
       true},
      {"workstation update refused",
       [](sandbox::Scenario& s) {
         // Both tenant-term records exist, so both are updates; only the Workstation PATCH,
         // addressed by its Id, is refused, and the FTAL line names that Id.
         s.salesforce.records = sandbox::parseOrThrow(R"({"Cybersecurity_Software__c": [
             {"Id": "a0B7Q0000000077AAA", "ExternalId__c": "tenant-term", "Categorie__c": "Workstation"},
             {"Id": "a0B7Q0000000078AAA", "ExternalId__c": "tenant-term", "Categorie__c": "Server"}]})",
                                                      "");
         s.faults.push_back(
             answer(instance, "PATCH",
                    "/services/data/v51.0/sobjects/Cybersecurity_Software__c/a0B7Q0000000077AAA",
                    400, R"([{"message":"Record locked","errorCode":"UNABLE_TO_LOCK_ROW"}])"));
       },
       {{"ERRO", "Échec d'écriture dans Salesforce : mise à jour de Cybersecurity_Software__c "
                 "(Workstation) pour l'ExternalId tenant-term : UNABLE_TO_LOCK_ROW : Record "
                 "locked"},
        {"INFO", "Bilan : 5 objets externes, 4 ajoutés, 0 mis à jour, 0 retenus, 1 refusés"},
        {"FTAL", "Erreur dans la mise à jour de la workstation dans Salesforce avec l'ID : "
                 "a0B7Q0000000077AAA"}},
       {"[tallowmarsh] request failed, 400"},
       true,
       true},
  });
}

TEST_F(FailureTest, SophosRefusals) {
  check({
      {"token refused",
       [](sandbox::Scenario& s) { s.sophos.clientSecret = "rotated secret"; },
       {{"FTAL", "Authentification refusée par Sophos Central (code HTTP 401)"}},
       {"Erreur pour la requete POST vers 'https://id.sophos.com/api/v2/oauth2/token' code de "
        "retour HTTP : 401"}},
      {"tenant page refused",
       [](sandbox::Scenario& s) {
         // A 503 on the first tenant page ends the run; the FTAL line quotes the full paged URL.
         s.faults.push_back(answer("api.central.sophos.com", "GET", "/partner/v1/tenants", 503,
                                   R"({"error":"x"})"));
       },
       {{"FTAL", "Réponse refusée par Sophos Central pour "
                 "'https://api.central.sophos.com/partner/v1/"
                 "tenants?page=1&pageSize=100&pageTotal=true' : code HTTP 503"}},
       {}},
      {"partner identity refused",
       [](sandbox::Scenario& s) {
         // A 401 on the partner identity yields, in order, the error line, an untagged line
         // matched by any text, the answer body as its own ERRO line, then the FTAL line.
         s.faults.push_back(answer("api.central.sophos.com", "GET", "/whoami/v1", 401,
                                   R"({"error":"unauthorized"})"));
       },
       {{"ERRO", "Erreur pour la requete GET vers 'https://api.central.sophos.com/whoami/v1' code "
                 "de retour HTTP : 401"},
        {"", ""},
        {"ERRO", R"({"error":"unauthorized"})"},
        {"FTAL", "Sophos Central n'a pas fourni l'identifiant du partenaire"}},
       {}},
      {"tenant page not JSON",
       [](sandbox::Scenario& s) {
         // A 200 whose body is HTML, not JSON; only an FTAL last line is required, whatever its
         // text.
         sandbox::Fault html = answer("api.central.sophos.com", "GET", "/partner/v1/tenants", 200,
                                      "<html><body>Service Unavailable</body></html>");
         html.contentType = "text/html";
         s.faults.push_back(html);
       },
       {{"FTAL", ""}},
       {}},
  });
}

// One cut connection per service; with an empty expected message the last line is checked by tag
// only, and the Teams case allows Salesforce writes, which come before the report.
TEST_F(FailureTest, ConnectionResetInEachService) {
  check({
      {"Sophos token",
       [](sandbox::Scenario& s) {
         s.faults.push_back(reset("id.sophos.com", "/api/v2/oauth2/token"));
       },
       {{"FTAL", ""}},
       {}},
      {"Salesforce login",
       [](sandbox::Scenario& s) {
         // Path prefix of the SOAP login; the reset ends like a refused login, with the same fatal
         // line.
         s.faults.push_back(reset("login.salesforce.com", "/services/Soap/u/"));
       },
       {{"FTAL", fatalLogin}},
       {}},
      {"Salesforce query",
       [](sandbox::Scenario& s) { s.faults.push_back(reset(instance, softwareQuery)); },
       {{"ERRO", ""}},
       {}},
      {"Teams webhook",
       [](sandbox::Scenario& s) { s.faults.push_back(reset("acme.webhook.office.com", "/")); },
       {{"FTAL", ""}},
       {},
       true},
  });
}

} // namespace
} // namespace e2e
