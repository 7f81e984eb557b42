// The sandbox's Salesforce OAuth token endpoint as a peer: the client credentials
// flow on My Domain hosts only, the JWT bearer flow checked against the uploaded
// certificate, and sessions that expire after a set number of REST calls.

#include <chrono>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "sandbox/certs.hpp"
#include "sandbox/encoding.hpp"
#include "sandbox_peer.hpp"

namespace e2e {
namespace {

// Used as the scenario's consumer key and as the default `iss` claim, so a case that puts any
// other value in `iss` or `client_id` expects `invalid_client_id`.
constexpr const char* kConsumerKey = "3MVG9consumer.key_for-tests";
constexpr const char* kConsumerSecret = "CS-9f8e7d6c5b4a";
// Every granted token must name this host as `instance_url`, whichever host granted it, and the
// client credentials flow is granted only here.
constexpr const char* kMyDomain = "https://acme.my.salesforce.com";
// Grants the JWT bearer flow like My Domain does, but refuses client credentials with
// `invalid_grant`.
constexpr const char* kLogin = "https://login.salesforce.com";
// A REST query on My Domain that checks a granted token opens a session; each call counts toward
// `sessionExpiresAfterCalls`.
const std::string kQuery =
    std::string(kMyDomain) + "/services/data/v51.0/query?q=SELECT+Id+FROM+Sophos_Firewall__c";

// Turns standard base64 into the unpadded URL alphabet that JWT parts use. For example, bytes 0xFB
// 0xFF encode to "+/8=", which becomes "-_8".
std::string base64Url(std::string_view bytes) {
  std::string text = sandbox::base64Encode(bytes);
  // Removes every trailing '=' (at most two in base64); an empty input stays empty.
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  for (char& c : text)
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// Signs `data` with SHA-256 under the PEM private key, which gives RS256 for an RSA key, and
// returns the raw signature bytes for `base64Url` to encode.
std::string signRs256(const std::string& privateKeyPem, const std::string& data) {
  BIO* bio = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  // The key has been read by this point, so the memory BIO is no longer needed.
  BIO_free(bio);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
  // The first call, with a null buffer, only reports an upper bound for the signature length.
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                 data.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  // The second call sets `length` to the bytes actually written, which can be less than the bound.
  signature.resize(length);
  return signature;
}

// The defaults make an assertion the sandbox grants; each case overrides one field with a
// designated initializer to reach one refusal.
struct Claims {
  std::string iss = kConsumerKey;
  // Any other subject is refused with "user hasn't approved this consumer".
  std::string sub = sfUser;
  std::string aud = "https://login.salesforce.com";
  // Added to the current time to make `exp`; -5 gives an `exp` five seconds in the past.
  long long expiresIn = 180; ///< seconds from now
};

// Builds the compact JWT "header.payload.signature". The signature always covers the exact
// base64url text of header and payload, so changing either afterwards breaks the check. `alg` only
// changes the header and never the signing, which is why "HS256" is refused.
std::string assertion(const std::string& privateKeyPem, const Claims& claims,
                      const std::string& alg = "RS256") {
  // Unix seconds; with `now` = 1000 and the default 180, `exp` is 1180.
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The JSON is built by concatenation with no escaping, so claim values must not contain quotes
  // or backslashes.
  std::string header = base64Url(R"({"alg":")" + alg + R"("})");
  std::string payload =
      base64Url(R"({"iss":")" + claims.iss + R"(","sub":")" + claims.sub + R"(","aud":")" +
                claims.aud + R"(","exp":)" + std::to_string(now + claims.expiresIn) + "}");
  return header + "." + payload + "." + base64Url(signRs256(privateKeyPem, header + "." + payload));
}

// The grant type is percent-encoded. The assertion goes in as it is, because base64url characters
// and dots need no escaping in a form.
std::string jwtForm(const std::string& assertionText) {
  return "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" +
         assertionText;
}

// Key and secret go into the form unescaped.
std::string clientCredentialsForm(const std::string& key, const std::string& secret) {
  return "grant_type=client_credentials&client_id=" + key + "&client_secret=" + secret;
}

class SandboxOAuthTest : public SandboxPeer {
protected:
  // The OAuth app must be on the scenario before `startSandbox`. The certificate from `appKeys_`
  // is the one that JWT signatures are checked against, and sessions answer two REST calls before
  // they expire.
  void SetUp() override {
    SandboxPeer::SetUp();
    sandbox::Scenario scenario = baseScenario();
    scenario.salesforce.consumerKey = kConsumerKey;
    scenario.salesforce.consumerSecret = kConsumerSecret;
    scenario.salesforce.jwtCertificatePem = appKeys_.certificatePem;
    // With 2, a session answers two queries and the third gets 401. The grant test makes one query
    // per granted token, so it stays within the limit.
    scenario.salesforce.sessionExpiresAfterCalls = 2;
    startSandbox(std::move(scenario));
  }

  // `contentType` can be overridden so a non-form body can be sent to the token endpoint.
  PeerAnswer token(const std::string& base, const std::string& form,
                   const std::string& contentType = "application/x-www-form-urlencoded") {
    return send("POST", base + "/services/oauth2/token", {{"Content-Type", contentType}}, form);
  }

  PeerAnswer query(const std::string& session) {
    return send("GET", kQuery, {{"Authorization", "Bearer " + session}});
  }

  // Generated once and shared by every test of the fixture: its certificate is uploaded in
  // `SetUp`, and its private key signs the assertions.
  static inline const sandbox::KeyPair appKeys_ = sandbox::selfSignedRsaCertificate("flb");
};

TEST_F(SandboxOAuthTest, TokenEndpointGrantsOrRefusesAsSalesforceDoes) {
  // A second pair the sandbox was never given, so assertions signed with it must fail the
  // signature check.
  const sandbox::KeyPair otherKeys = sandbox::selfSignedRsaCertificate("someone else");
  const std::string& key = appKeys_.privateKeyPem;
  struct Case {
    const char* name;
    std::string base, form;
    std::string error, description; ///< empty: granted
  };
  // One case per grant path or refusal; an empty `error` means the grant must succeed.
  const Case cases[] = {
      {"client credentials on My Domain", kMyDomain,
       clientCredentialsForm(kConsumerKey, kConsumerSecret), "", ""},
      {"client credentials on login.salesforce.com", kLogin,
       clientCredentialsForm(kConsumerKey, kConsumerSecret), "invalid_grant",
       "request not supported on this domain"},
      {"wrong client secret", kMyDomain, clientCredentialsForm(kConsumerKey, "guess"),
       "invalid_client", "invalid client credentials"},
      {"unknown consumer key", kMyDomain, clientCredentialsForm("3MVG9other", kConsumerSecret),
       "invalid_client_id", "client identifier invalid"},
      {"JWT on login.salesforce.com", kLogin, jwtForm(assertion(key, {})), "", ""},
      {"JWT on My Domain", kMyDomain, jwtForm(assertion(key, {})), "", ""},
      {"JWT signed by another key", kLogin, jwtForm(assertion(otherKeys.privateKeyPem, {})),
       "invalid_grant", "invalid assertion"},
      {"JWT not RS256", kLogin, jwtForm(assertion(key, {}, "HS256")), "invalid_grant",
       "invalid assertion"},
      {"JWT garbled", kLogin, jwtForm("abc.def"), "invalid_grant", "invalid assertion"},
      {"JWT of another app", kLogin, jwtForm(assertion(key, {.iss = "3MVG9other"})),
       "invalid_client_id", "client identifier invalid"},
      {"JWT for test.salesforce.com", kLogin,
       jwtForm(assertion(key, {.aud = "https://test.salesforce.com"})), "invalid_grant",
       "audience is invalid"},
      {"JWT expired", kLogin, jwtForm(assertion(key, {.expiresIn = -5})), "invalid_grant",
       "expired authorization code"},
      {"JWT for another user", kLogin, jwtForm(assertion(key, {.sub = "someone@acme.example"})),
       "invalid_grant", "user hasn't approved this consumer"},
      {"password grant", kLogin, "grant_type=password&username=u&password=p",
       "unsupported_grant_type", "grant type not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerAnswer answer = token(c.base, c.form);
    // A grant must carry the Salesforce token fields and must also open a working session.
    if (c.error.empty()) {
      ASSERT_EQ(answer.status, 200) << answer.describe();
      EXPECT_EQ(jsonText(answer.body, "token_type"), "Bearer");
      EXPECT_EQ(jsonText(answer.body, "instance_url"), kMyDomain);
      EXPECT_EQ(jsonText(answer.body, "scope"), "api");
      // Only the suffix is compared, so the host part of the `id` URL is not pinned.
      EXPECT_TRUE(
          jsonText(answer.body, "id")
              .ends_with("/id/00D7Q000004fLbKUAU/" + std::string(sandbox::kIntegrationUserId)))
          << answer.body;
      EXPECT_FALSE(jsonText(answer.body, "issued_at").empty());
      EXPECT_FALSE(jsonText(answer.body, "signature").empty());
      EXPECT_EQ(query(jsonText(answer.body, "access_token")).status, 200);
    } else {
      // Every refusal is 400 and is told apart only by `error` and `error_description`.
      EXPECT_EQ(answer.status, 400) << answer.describe();
      EXPECT_EQ(jsonText(answer.body, "error"), c.error);
      EXPECT_EQ(jsonText(answer.body, "error_description"), c.description);
    }
  }
  // A form is the only body the endpoint reads.
  PeerAnswer json = token(kMyDomain, R"({"grant_type":"client_credentials"})", "application/json");
  // A JSON body gives no form grant type, so it counts as an unsupported grant even though its
  // content asks for client credentials.
  EXPECT_EQ(jsonText(json.body, "error"), "unsupported_grant_type") << json.describe();
}

TEST_F(SandboxOAuthTest, SessionExpiresAfterItsCallsAndANewLoginGivesAFreshOne) {
  std::string first = jsonText(
      token(kMyDomain, clientCredentialsForm(kConsumerKey, kConsumerSecret)).body, "access_token");
  // Each query uses one of the session's two calls.
  EXPECT_EQ(query(first).status, 200);
  EXPECT_EQ(query(first).status, 200);
  PeerAnswer expired = query(first);
  // The third call on the same session exceeds `sessionExpiresAfterCalls` = 2.
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body,
            R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])");

  // A login through the other flow and host still gets a session with its own call count.
  std::string second =
      jsonText(token(kLogin, jwtForm(assertion(appKeys_.privateKeyPem, {}))).body, "access_token");
  EXPECT_EQ(query(second).status, 200);
  // A new login does not revive the expired session.
  EXPECT_EQ(query(first).status, 401);
}

} // namespace
} // namespace e2e
