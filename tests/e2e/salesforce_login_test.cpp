// Runs of the real program with each way into Salesforce: the OAuth 2.0 client
// credentials and JWT bearer flows, refused logins, and sessions that Salesforce ends
// in the middle of a run.

#include <fstream>
#include <sstream>

#include "run_fixture.hpp"
#include "sandbox/certs.hpp"

namespace e2e {
namespace {

constexpr const char* instance = "acme.my.salesforce.com";
constexpr const char* myDomain = "https://acme.my.salesforce.com";

class SalesforceLoginTest : public E2eTest {
protected:
  void SetUp() override {
    E2eTest::SetUp();
    // The process id in the file name keeps test processes that run at the same time from sharing
    // or deleting each other's key file.
    keyFile_ = std::filesystem::temp_directory_path() /
               ("flb-e2e-key-" + std::to_string(::getpid()) + ".pem");
    sandbox::writeFile(keyFile_.string(), appKeys().privateKeyPem);
    // Leaves the key file readable and writable by its owner only, mode 0600.
    std::filesystem::permissions(keyFile_, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
    // Every line of the key, its base64 body included.
    std::istringstream pem(appKeys().privateKeyPem);
    // The armour lines start with "-----" and are skipped, so only the base64 body lines of the
    // key reach treatAsSecret.
    for (std::string line; std::getline(pem, line);)
      if (!line.starts_with("-----"))
        treatAsSecret(line);
  }
  void TearDown() override {
    std::filesystem::remove(keyFile_);
    E2eTest::TearDown();
  }

  // A function-local static, so the RSA key pair and certificate are generated once per process
  // and shared by every test in it; C++ makes the first initialisation thread-safe.
  static const sandbox::KeyPair& appKeys() {
    static const sandbox::KeyPair keys = sandbox::selfSignedRsaCertificate("fleetledgerbridge");
    return keys;
  }

  /// The base scenario with the External Client App: client credentials and the app's
  /// certificate for the JWT bearer flow.
  static sandbox::Scenario oauthScenario() {
    sandbox::Scenario scenario = baseScenario();
    scenario.salesforce.consumerKey = sfConsumerKey;
    scenario.salesforce.consumerSecret = sfConsumerSecret;
    // Giving the sandbox the app's certificate lets it check the signature of the assertions that
    // the program signs with the key written in SetUp.
    scenario.salesforce.jwtCertificatePem = appKeys().certificatePem;
    return scenario;
  }

  /// The settings of the client credentials flow; the password login's are emptied.
  std::map<std::string, std::string> clientCredentials() const {
    // The URL is the My Domain, so the token request goes to the instance host itself, as the
    // first test checks.
    return {{"SALESFORCE_URL", myDomain},
            {"SALESFORCE_CONSUMER_KEY", sfConsumerKey},
            {"SALESFORCE_CONSUMER_SECRET", sfConsumerSecret},
            {"SALESFORCE_CLIENT_ID", ""},
            {"SALESFORCE_USER", ""},
            {"SALESFORCE_PWD", ""},
            {"SALESFORCE_SECURITY_TOKEN", ""}};
  }

  /// The settings of the JWT bearer flow on the default login server.
  std::map<std::string, std::string> jwtBearer() const {
    // An empty SALESFORCE_URL makes the program use the default login server, login.salesforce.com
    // in the JWT test. SALESFORCE_USER is not overridden, so the assertion's subject comes from
    // the fixture's settings unless a case sets it.
    return {{"SALESFORCE_URL", ""},
            {"SALESFORCE_CONSUMER_KEY", sfConsumerKey},
            {"SALESFORCE_JWT_KEY_FILE", keyFile_.string()},
            {"SALESFORCE_CLIENT_ID", ""},
            {"SALESFORCE_PWD", ""},
            {"SALESFORCE_SECURITY_TOKEN", ""}};
  }

  // Matches on path alone, on any host: a SOAP login is the password flow, so an OAuth run must
  // leave this empty.
  std::vector<sandbox::RecordedRequest> soapLogins() {
    std::vector<sandbox::RecordedRequest> logins;
    for (const sandbox::RecordedRequest& r : box().requests())
      if (r.path().starts_with("/services/Soap/"))
        logins.push_back(r);
    return logins;
  }

  /// Every REST call carried the token of one of the token answers.
  void expectEveryCallAuthorised() const {
    // Judges by status only: an empty method matches every verb, any 2xx passes, and a single 401
    // from a stale token fails the test.
    for (const sandbox::RecordedRequest& r : requestsTo(instance, "", "/services/data/"))
      EXPECT_EQ(r.status / 100, 2) << r.method << " " << r.target << " " << r.status;
  }

  std::filesystem::path keyFile_;
};

TEST_F(SalesforceLoginTest, ClientCredentialsRunWritesEveryRecordWithoutSoap) {
  startSandbox(oauthScenario());

  RunResult run = runProgram(clientCredentials());

  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  EXPECT_EQ(run.plainLines(),
            std::vector<std::string>{"[tallowmarsh] Authenticated by the OAuth client credentials "
                                     "flow on acme.my.salesforce.com."})
      << run.describe();
  // The OAuth flow must replace the SOAP login, not run next to it.
  EXPECT_TRUE(soapLogins().empty());
  // With the My Domain as SALESFORCE_URL, the token request goes to the instance host rather than
  // to the login server.
  std::vector<sandbox::RecordedRequest> token = requestsTo(instance, "POST", "/services/oauth2/");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].target, "/services/oauth2/token");
  EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The body must match byte for byte: fields in this order and the secret's reserved characters
  // percent-escaped.
  EXPECT_EQ(token[0].body, "client_id=3MVG9consumer.key_for-tests&client_secret=CS-9f8e7d%266c5b%"
                           "3D4a%2Bx&grant_type=client_credentials");
  expectEveryCallAuthorised();
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 3u);
}

TEST_F(SalesforceLoginTest, JwtBearerRunWritesEveryRecordWithoutSoap) {
  startSandbox(oauthScenario());

  RunResult run = runProgram(jwtBearer());

  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  EXPECT_EQ(run.plainLines(),
            std::vector<std::string>{"[tallowmarsh] User integration@acme.example authenticated "
                                     "by the OAuth JWT bearer flow on acme.my.salesforce.com."})
      << run.describe();
  EXPECT_TRUE(soapLogins().empty());
  // Every request to the default login server, which in this flow may only be the one token
  // exchange.
  std::vector<sandbox::RecordedRequest> token = requestsTo("login.salesforce.com");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].method, "POST");
  EXPECT_EQ(token[0].target, "/services/oauth2/token");
  EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The assertion must be three base64url segments joined by dots (the JWT header, claims and
  // signature), followed by the percent-encoded jwt-bearer grant type URN.
  EXPECT_TRUE(std::regex_match(
      token[0].body,
      std::regex(R"(assertion=[\w-]+\.[\w-]+\.[\w-]+&grant_type=urn%3Aietf%3Aparams%3Aoauth%3A)"
                 R"(grant-type%3Ajwt-bearer)")))
      << token[0].body;
  expectEveryCallAuthorised();
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 3u);
}

TEST_F(SalesforceLoginTest, RefusedLoginEndsTheRunBeforeSophosCentral) {
  const struct {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string fatalLine;
    std::string plainLine;
  } cases[] = {
      {"refused client secret",
       [&] {
         auto settings = clientCredentials();
         // A secret that the sandbox does not know, so the token endpoint refuses it with
         // invalid_client.
         settings["SALESFORCE_CONSUMER_SECRET"] = "CS-9f8e7d-guessed";
         return settings;
       }(),
       "Erreur à l'authentification pour 'https://acme.my.salesforce.com'",
       "[tallowmarsh] token request refused, 400 invalid_client: invalid client credentials"},
      {"user the app is not authorised for",
       [&] {
         auto settings = jwtBearer();
         // A user who has not approved the app, so the JWT exchange is refused with invalid_grant.
         settings["SALESFORCE_USER"] = "someone@acme.example";
         return settings;
       }(),
       "Erreur à l'authentification pour 'someone@acme.example'",
       "[tallowmarsh] token request refused, 400 invalid_grant: user hasn't approved this "
       "consumer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts the sandbox anew before its own run and its request checks.
    startSandbox(oauthScenario());

    RunResult run = runProgram(c.settings);

    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    std::vector<LogLine> lines = run.lines();
    ASSERT_FALSE(lines.empty());
    // The fatal line names the URL when client credentials are refused and the user when the JWT
    // bearer flow is refused.
    EXPECT_EQ(lines.back().tag, "FTAL");
    EXPECT_EQ(lines.back().message, c.fatalLine);
    EXPECT_EQ(run.plainLines(), std::vector<std::string>{c.plainLine}) << run.describe();
    // No call to Sophos Central's identity host shows that a refused login stops the run before
    // any Sophos work starts.
    EXPECT_TRUE(requestsTo("id.sophos.com").empty());
    EXPECT_TRUE(requestsTo(instance, "", "/services/data/").empty());
    EXPECT_TRUE(soapLogins().empty());
  }
}

TEST_F(SalesforceLoginTest, SessionEndedDuringThePushesCostsOneLoginAndLosesNothing) {
  const struct {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string loginLine;
  } cases[] = {
      {"password", {}, "[tallowmarsh] User integration@acme.example authenticated."},
      {"client credentials", clientCredentials(),
       "[tallowmarsh] Authenticated by the OAuth client credentials flow on "
       "acme.my.salesforce.com."},
      {"JWT bearer", jwtBearer(),
       "[tallowmarsh] User integration@acme.example authenticated by the OAuth JWT bearer flow "
       "on acme.my.salesforce.com."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = oauthScenario();
    // The first run's 2 queries and 7 creates with 7 reads back: the session ends at the
    // 11th call, among the pushes, and the new one serves the rest.
    scenario.salesforce.sessionExpiresAfterCalls = 10;
    startSandbox(std::move(scenario));

    RunResult run = runProgram(c.settings);

    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    EXPECT_EQ(run.plainLines(),
              (std::vector<std::string>{
                  c.loginLine, "[tallowmarsh] session expired or invalid, logging in again",
                  c.loginLine}))
        << run.describe();
    // Counts logins of both kinds: SOAP logins plus token requests on any host. Two means the
    // first login and one login again after the session ends.
    std::size_t logins = soapLogins().size();
    for (const sandbox::RecordedRequest& r : box().requests())
      logins += r.path() == "/services/oauth2/token";
    EXPECT_EQ(logins, 2u);
    std::size_t expired = 0;
    // Exactly one REST call may be refused with 401, the one that found the session ended; it has
    // to be sent again after the new login.
    for (const sandbox::RecordedRequest& r : requestsTo(instance, "", "/services/data/"))
      expired += r.status == 401;
    EXPECT_EQ(expired, 1u);
    // The same 4 and 3 records as a run without expiry, so the refused push was neither lost nor
    // written twice.
    EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
    EXPECT_EQ(recordCount("Sophos_Firewall__c"), 3u);
  }
}

} // namespace
} // namespace e2e
