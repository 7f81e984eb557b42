// The OAuth 2.0 logins of the client: what goes to the token endpoint, and what each
// kind of answer makes of the session and the diagnostic lines.

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/certs.hpp"
#include "sandbox/encoding.hpp"
#include "test_doubles.hpp"

namespace {

using support::ScriptedTransport;
using tallowmarsh_test::PlainLines;
using testing::ElementsAre;

// The first test builds its client from this address plus a trailing slash, yet the token URL it
// expects has no doubled slash.
const std::string myDomain = "https://acme.my.salesforce.com";
// The secret holds & and =, so the form test can show them percent-encoded and the failure test
// can check that it never reaches a diagnostic line.
const tallowmarsh::ClientCredentialsLogin app{"3MVG9key", "s&cret=1"};
// A complete token answer; these tests read back only access_token, as sessionId, and
// instance_url, as instanceUrl.
const std::string granted =
    R"({"access_token":"00D!ACCESS","signature":"x","scope":"api",)"
    R"("instance_url":"https://acme.my.salesforce.com","id":"https://login.salesforce.com/id/00D/005",)"
    R"("token_type":"Bearer","issued_at":"1700000000000"})";

// One 200 answer: the client sends a single form POST to the configured domain, keeps the token
// and the answer's instance_url, then uses both for the next data call.
TEST(ClientCredentialsLogin, PostsTheFormAndUsesTheGrantedSession) {
  ScriptedTransport transport;
  auto client = tallowmarsh_test::newClient(transport, myDomain + "/");
  transport.answer(200, granted);
  PlainLines lines;

  ASSERT_TRUE(client->logIn(app).ok());

  EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] Authenticated by the OAuth client "
                                         "credentials flow on acme.my.salesforce.com."));
  ASSERT_EQ(transport.requests.size(), 1u);
  // The secret s&cret=1 is sent as s%26cret%3D1, so an & or = inside a value cannot split the
  // form; the keys come as client_id, client_secret, grant_type.
  EXPECT_EQ(support::describe(transport.requests[0]),
            "POST https://acme.my.salesforce.com/services/oauth2/token\n"
            "Content-Type: application/x-www-form-urlencoded\n"
            "Accept: application/json\n\n"
            "client_id=3MVG9key&client_secret=s%26cret%3D1&grant_type=client_credentials");
  EXPECT_EQ(client->sessionId(), "00D!ACCESS");
  EXPECT_EQ(client->instanceUrl(), myDomain);

  transport.answer(200, R"({"totalSize":0,"done":true,"records":[]})");
  ASSERT_TRUE(client->query("SELECT Id FROM Account").ok());
  // The query goes to the instance_url with version v52.0, and the spaces of the SOQL text become
  // + in q.
  EXPECT_EQ(transport.requests[1].url,
            myDomain + "/services/data/v52.0/query?q=SELECT+Id+FROM+Account");
  EXPECT_EQ(transport.requests[1].header("Authorization"), "Bearer 00D!ACCESS");
}

// Each answer that yields no session must fail with the listed kind, write exactly one line
// matching the regex, and leave sessionId and instanceUrl empty.
TEST(ClientCredentialsLogin, AnswersWithoutASessionFailAndSayWhy) {
  // Only status 200 counts as granted: the 201 case carries the full granted body and is still
  // Refused. A missing access_token, a missing instance_url and one without a host are Unreadable,
  // a JSON value of the wrong kind is Invalid, and a cut-off body or a failed send is Transport.
  const struct {
    const char* name;
    platform::Response answer;
    platform::ErrorKind kind;
    std::string line; ///< a regular expression
  } cases[] = {
      {"refused",
       support::answer(
           400, R"({"error":"invalid_client","error_description":"invalid client credentials"})"),
       platform::ErrorKind::Refused,
       R"(\[tallowmarsh\] token request refused, 400 invalid_client: invalid client credentials)"},
      {"refused without JSON", support::answer(503, "<html>s&cret=1 Service Unavailable</html>"),
       platform::ErrorKind::Refused, R"(\[tallowmarsh\] token request refused, 503)"},
      {"another success status", support::answer(201, granted), platform::ErrorKind::Refused,
       R"(\[tallowmarsh\] token request refused, 201)"},
      {"not JSON", support::answer(200, "<html>00D!ACCESS</html>"), platform::ErrorKind::Unreadable,
       R"(\[tallowmarsh\] error occurred parsing token response, json: body is not valid JSON: .*)"},
      {"a field of the wrong kind",
       support::answer(
           200,
           R"({"access_token":["00D!ACCESS"],"instance_url":"https://acme.my.salesforce.com"})"),
       platform::ErrorKind::Invalid,
       R"(\[tallowmarsh\] error occurred parsing token response, json: cannot decode array .*)"},
      {"no access_token",
       support::answer(200, R"({"instance_url":"https://acme.my.salesforce.com"})"),
       platform::ErrorKind::Unreadable,
       R"(\[tallowmarsh\] error occurred parsing token response, token response without access_token)"},
      {"no instance_url", support::answer(200, R"({"access_token":"00D!ACCESS"})"),
       platform::ErrorKind::Unreadable,
       R"(\[tallowmarsh\] error occurred parsing token response, token response without usable instance_url)"},
      {"instance_url without host",
       support::answer(200, R"({"access_token":"00D!ACCESS","instance_url":"acme"})"),
       platform::ErrorKind::Unreadable,
       R"(\[tallowmarsh\] error occurred parsing token response, token response without usable instance_url)"},
      {"body broken off", support::brokenBody(200, granted.substr(0, 30), "connection reset"),
       platform::ErrorKind::Transport,
       R"(\[tallowmarsh\] error occurred reading response data, connection reset)"},
      {"no answer",
       support::transportFailure("POST https://acme.my.salesforce.com: connection refused"),
       platform::ErrorKind::Transport,
       R"(\[tallowmarsh\] error occurred submitting request, POST https://acme.my.salesforce.com: connection refused)"},
  };
  // A fresh transport and client per case, so no session from one case reaches the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = tallowmarsh_test::newClient(transport, myDomain);
    // reset replaces whatever is queued with this one answer.
    transport.reset({c.answer});
    PlainLines lines;

    const platform::Result<void> loggedIn = client->logIn(app);

    ASSERT_FALSE(loggedIn.ok());
    EXPECT_EQ(loggedIn.error().kind(), c.kind) << loggedIn.error().message();
    const std::vector<std::string> written = lines.lines();
    ASSERT_EQ(written.size(), 1u) << testing::PrintToString(written);
    EXPECT_TRUE(std::regex_match(written[0], std::regex(c.line))) << written[0];
    // The 503 body contains the secret and the not JSON body contains the token, so these checks
    // show that the line never copies the body.
    EXPECT_EQ(written[0].find("s&cret"), std::string::npos);
    EXPECT_EQ(written[0].find("00D!ACCESS"), std::string::npos);
    EXPECT_EQ(client->sessionId(), "");
    EXPECT_EQ(client->instanceUrl(), "");
  }
}

// The error object keeps the HTTP status and the OAuth error code apart, and its message is the
// diagnostic line without the prefix.
TEST(ClientCredentialsLogin, RefusalCarriesSalesforceStatusAndError) {
  ScriptedTransport transport;
  auto client = tallowmarsh_test::newClient(transport, "https://login.salesforce.com");
  transport.answer(
      400,
      R"({"error":"invalid_grant","error_description":"request not supported on this domain"})");
  PlainLines lines;
  const platform::Result<void> loggedIn = client->logIn(app);
  ASSERT_FALSE(loggedIn.ok());
  EXPECT_EQ(loggedIn.error().status(), 400);
  EXPECT_EQ(loggedIn.error().code(), "invalid_grant");
  EXPECT_EQ(loggedIn.error().message(),
            "token request refused, 400 invalid_grant: request not supported on this domain");
}

// The aud claim follows the server: the login URL itself, the test login server for the sandbox
// host here, or the configured audience whenever one is given.
TEST(JwtBearerLogin, PostsTheAssertionForTheLoginServersAudience) {
  // A fresh self-signed key pair; only the private half is used, to sign the assertion.
  const sandbox::KeyPair keys = sandbox::selfSignedRsaCertificate("flb");
  const auto key = platform::RsaPrivateKey::fromPem(keys.privateKeyPem).value();
  const struct {
    const char* name;
    std::string url;
    std::string configuredAudience;
    std::string audience;
  } cases[] = {
      {"production", "https://login.salesforce.com", "", "https://login.salesforce.com"},
      {"sandbox org", "https://acme--uat.sandbox.my.salesforce.com", "",
       "https://test.salesforce.com"},
      {"configured", "https://acme.my.salesforce.com", "https://acme.my.salesforce.com",
       "https://acme.my.salesforce.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    // 2026-03-05 07:09:00 CET: the assertion expires 3 minutes later.
    const platform::Timestamp signedAt{2026, 3, 5, 7, 9, 0, 0, 3600, "CET", std::nullopt};
    // The last argument is the clock the client reads when it signs, which fixes exp for the
    // check.
    auto client = tallowmarsh::makeClient(transport, c.url, "fleet", "52.0",
                                          tallowmarsh_test::plainLine, [&] { return signedAt; });
    transport.answer(200, granted);
    PlainLines lines;

    ASSERT_TRUE(client
                    ->logIn(tallowmarsh::JwtBearerLogin{"3MVG9key", "sync@example.com", key,
                                                        c.configuredAudience})
                    .ok());

    EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] User sync@example.com authenticated by "
                                           "the OAuth JWT bearer flow on acme.my.salesforce.com."));
    // The user name comes from the login's subject, since the token answer names no user.
    EXPECT_EQ(client->user().name, "sync@example.com");
    EXPECT_EQ(client->sessionId(), "00D!ACCESS");
    ASSERT_EQ(transport.requests.size(), 1u);
    const platform::Request& sent = transport.requests[0];
    EXPECT_EQ(sent.url, c.url + "/services/oauth2/token");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    std::smatch form;
    // The body must be assertion=<three dot-joined base64url parts>&grant_type=<the
    // percent-encoded JWT bearer URN>; the regex captures the middle part, which holds the claims.
    ASSERT_TRUE(std::regex_match(
        *sent.body, form,
        std::regex(
            R"(assertion=[\w-]+\.([\w-]+)\.[\w-]+&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer)")))
        << *sent.body;
    // value_or("") turns a decode failure into empty claims, so both finds below then fail.
    const std::string claims = sandbox::base64UrlDecode(form[1].str()).value_or("");
    EXPECT_NE(claims.find(R"("aud":")" + c.audience + "\""), std::string::npos) << claims;
    EXPECT_NE(claims.find(R"("exp":1772691120)"), std::string::npos) << claims;
  }
}

} // namespace
