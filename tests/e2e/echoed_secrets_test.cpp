// Runs whose peers echo the requests they received into their error answers, as a
// misbehaving proxy or debug endpoint does: every secret of the run reaches an answer
// body that the run logs, and none may reach the output, at the debug level too.

#include <functional>

#include "platform/url.hpp"
#include "run_fixture.hpp"

namespace e2e {
namespace {

/// Matching requests are answered `status` with the request echoed in `form`.
std::function<void(sandbox::Scenario&)> echo(std::string host, std::string method, std::string path,
                                             int status, sandbox::EchoForm form) {
  return [=](sandbox::Scenario& s) {
    sandbox::Fault fault = answer(host, method, path, status, "");
    fault.kind = sandbox::Fault::Kind::Echo;
    fault.echo = form;
    fault.contentType = form == sandbox::EchoForm::AsJson ? "application/json" : "text/plain";
    s.faults.push_back(fault);
  };
}

struct Case {
  const char* name;
  std::function<void(sandbox::Scenario&)> arrange;
  std::map<std::string, std::string> settings;
  int exitStatus;
  bool bodyLogged; ///< the program writes the answer's body (masked), not only its status
};

class EchoedSecretsTest : public E2eTest {
protected:
  /// Besides the secrets as they are, the forms that an echo gives them: escaped in the
  /// form body the program sent, and escaped in the JSON of the echo.
  void treatEscapedFormsAsSecrets() {
    for (const std::string& secret :
         {std::string(sophosSecret), std::string(sfPassword), std::string(sfToken),
          std::string(sfConsumerSecret), std::string(teamsPath)}) {
      treatAsSecret(platform::queryEscape(secret));
      const std::string quoted = sandbox::toJson(sandbox::Json(secret));
      treatAsSecret(quoted.substr(1, quoted.size() - 2));
    }
  }
};

TEST_F(EchoedSecretsTest, NoSecretThatAPeerEchoesReachesTheOutput) {
  using sandbox::EchoForm;
  const std::map<std::string, std::string> clientCredentials = {
      {"SALESFORCE_URL", "https://acme.my.salesforce.com"},
      {"SALESFORCE_CONSUMER_KEY", sfConsumerKey},
      {"SALESFORCE_CONSUMER_SECRET", sfConsumerSecret}};
  const std::vector<Case> cases = {
      {"Sophos token request, as text",
       echo("id.sophos.com", "POST", "/api/v2/oauth2/token", 401, EchoForm::AsText),
       {},
       1,
       true},
      {"Sophos token request, as JSON",
       echo("id.sophos.com", "POST", "/api/v2/oauth2/token", 400, EchoForm::AsJson),
       {},
       1,
       true},
      {"Sophos Central call with the access token",
       echo("api.central.sophos.com", "GET", "/whoami", 403, EchoForm::AsJson),
       {},
       1,
       true},
      {"SOAP login with password and security token",
       echo("login.salesforce.com", "POST", "/services/Soap/", 500, EchoForm::AsText),
       {},
       1,
       true},
      {"Salesforce query with the session id",
       echo("acme.my.salesforce.com", "GET", "/services/data/", 400, EchoForm::AsJson),
       {},
       1,
       true},
      {"Salesforce token request with the consumer secret",
       [](sandbox::Scenario& s) {
         s.salesforce.consumerKey = sfConsumerKey;
         s.salesforce.consumerSecret = sfConsumerSecret;
         echo("acme.my.salesforce.com", "POST", "/services/oauth2/token", 400, EchoForm::AsJson)(s);
       },
       clientCredentials, 1, false},
      {"Teams webhook with its secret path",
       echo("acme.webhook.office.com", "POST", "", 500, EchoForm::AsText),
       {},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    c.arrange(scenario);
    startSandbox(std::move(scenario));
    treatEscapedFormsAsSecrets();
    std::map<std::string, std::string> settings = c.settings;
    settings["LOG_LEVEL"] = "debug";
    // runProgram fails the test on any secret of the run in the output.
    const RunResult run = runProgram(settings);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.describe();
    const std::vector<sandbox::RecordedRequest> requests = box().requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const sandbox::RecordedRequest& r) { return r.fault == "echo"; }))
        << sandbox::requestsTable(requests, false);
    if (c.bodyLogged) {
      EXPECT_NE((run.out + run.err).find("***"), std::string::npos)
          << "the echo is logged, masked\n"
          << run.describe();
    }
  }
}

} // namespace
} // namespace e2e
