/*
 * Prepares logins: it recognises Salesforce's shared login hosts, picks the JWT audience from the
 * login host, and builds a signed JWT bearer assertion. hostName reduces a URL to a lowercase host
 * without its port, and both host checks match against it. jwtBearerAssertion writes the header
 * and claims with JsonWriter, base64url-encodes both, signs the joined text with the key's RS256
 * signature and appends the signature.
 */
#include "tallowmarsh/login.hpp"

#include "platform/json_write.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace tallowmarsh {

namespace {

// Salesforce's advice: long enough for clock skew, short enough to be useless if seen.
constexpr std::chrono::minutes kAssertionLifetime{3};

// The host of a URL without port, lower case; empty when it does not parse.
std::string hostName(std::string_view url) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(url);
  if (!parts)
    return {};
  std::string host = platform::lowerAscii(parts->host);
  // The port is stripped only when no "]" follows the last colon, so "Login.Salesforce.com:443"
  // becomes "login.salesforce.com" while a bracketed IPv6 host such as "[::1]" keeps its colons.
  if (const std::size_t colon = host.rfind(':');
      colon != std::string::npos && host.find(']', colon) == std::string::npos)
    host.erase(colon);
  return host;
}

} // namespace

bool isSharedLoginServer(std::string_view loginUrl) {
  const std::string host = hostName(loginUrl);
  return host == "login.salesforce.com" || host == "test.salesforce.com";
}

std::string defaultJwtAudience(std::string_view loginUrl) {
  const std::string host = hostName(loginUrl);
  // For example, a host "org--dev.sandbox.my.salesforce.com" gets the test audience, while a
  // production My Domain host falls through to login.
  if (host == "test.salesforce.com" || host.ends_with(".sandbox.my.salesforce.com"))
    return "https://test.salesforce.com";
  return "https://login.salesforce.com";
}

platform::Result<std::string> jwtBearerAssertion(const JwtBearerLogin& login,
                                                 std::string_view audience,
                                                 std::chrono::system_clock::time_point now) {
  platform::json::JsonWriter header;
  header.beginObject();
  header.key("alg");
  header.string("RS256");
  header.endObject();

  // exp counts whole seconds since the epoch; a now of 1000 s plus the 3-minute lifetime gives
  // 1180.
  const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
      (now + kAssertionLifetime).time_since_epoch());
  platform::json::JsonWriter claims;
  claims.beginObject();
  claims.key("iss");
  claims.string(login.consumerKey);
  claims.key("sub");
  claims.string(login.username);
  claims.key("aud");
  claims.string(audience);
  claims.key("exp");
  claims.integer(expiry.count());
  claims.endObject();

  // Only "header.claims", both base64url-encoded, is signed; the signature is then appended as the
  // third dot-separated part.
  const std::string signedPart =
      platform::base64UrlEncode(header.take()) + "." + platform::base64UrlEncode(claims.take());
  const platform::Result<std::string> signature = login.privateKey.signRs256(signedPart);
  if (!signature)
    return signature.error();
  return signedPart + "." + platform::base64UrlEncode(*signature);
}

} // namespace tallowmarsh
