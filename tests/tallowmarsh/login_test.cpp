/*
 * Tests the JWT bearer login helpers. The first test builds an assertion for a fixed time and
 * decodes its three base64url parts to check the header, the claims and an RS256 signature. That
 * signature must verify with the app's certificate and fail with an unrelated one. The second test
 * checks, host by host, which audience a login URL gets and whether it counts as a shared login
 * server.
 */
#include "tallowmarsh/login.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "sandbox/certs.hpp"
#include "sandbox/encoding.hpp"
#include "support/key_files.hpp"

namespace {

TEST(JwtBearerAssertion, CarriesTheClaimsSignedWithTheAppKey) {
  const sandbox::KeyPair keys = sandbox::selfSignedRsaCertificate("flb");
  const sandbox::KeyPair otherKeys = sandbox::selfSignedRsaCertificate("someone else");
  // The issuer carries <, & and > so the test can check how they are escaped in the claims JSON.
  const tallowmarsh::JwtBearerLogin login{
      "3MVG9key<&>", "sync@example.com",
      platform::RsaPrivateKey::fromPem(keys.privateKeyPem).value(), ""};
  // Fixed time point, so the expiry claim is exact.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

  const platform::Result<std::string> assertion =
      tallowmarsh::jwtBearerAssertion(login, "https://test.salesforce.com", now);

  ASSERT_TRUE(assertion.ok()) << assertion.error().message();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(*assertion, parts, std::regex(R"(([\w-]+)\.([\w-]+)\.([\w-]+))")))
      << "three base64url parts without padding: " << *assertion;
  EXPECT_EQ(sandbox::base64UrlDecode(parts[1].str()), R"({"alg":"RS256"})");
  EXPECT_EQ(sandbox::base64UrlDecode(parts[2].str()),
            R"({"iss":"3MVG9key\u003c\u0026\u003e","sub":"sync@example.com",)"
            R"("aud":"https://test.salesforce.com","exp":1700000180})");
  const std::string signature = sandbox::base64UrlDecode(parts[3].str()).value_or("");
  const std::string signedPart = parts[1].str() + "." + parts[2].str();
  // The signed part is the header and claims joined by a dot, exactly as they appear in the
  // assertion.
  EXPECT_TRUE(support::verifiesRs256(keys.certificatePem, signedPart, signature));
  EXPECT_FALSE(support::verifiesRs256(otherKeys.certificatePem, signedPart, signature));
}

// Host matching ignores case and port. my.salesforce.com hosts use the production audience, and
// sandbox.my.salesforce.com hosts use test. A host that only contains that suffix followed by
// ".example" is not matched. An empty URL falls back to the production audience and is not shared.
TEST(LoginServer, AudienceAndClientCredentialsFollowTheHost) {
  const struct {
    const char* url;
    const char* audience;
    bool shared;
  } cases[] = {
      {"https://login.salesforce.com", "https://login.salesforce.com", true},
      {"https://LOGIN.salesforce.com:443/", "https://login.salesforce.com", true},
      {"https://test.salesforce.com", "https://test.salesforce.com", true},
      {"https://acme.my.salesforce.com", "https://login.salesforce.com", false},
      {"https://acme--uat.sandbox.my.salesforce.com", "https://test.salesforce.com", false},
      {"https://ACME--UAT.Sandbox.My.Salesforce.com:8443", "https://test.salesforce.com", false},
      {"https://sandbox.my.salesforce.com.example", "https://login.salesforce.com", false},
      {"", "https://login.salesforce.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(tallowmarsh::defaultJwtAudience(c.url), c.audience);
    EXPECT_EQ(tallowmarsh::isSharedLoginServer(c.url), c.shared);
  }
}

} // namespace
