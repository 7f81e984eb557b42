#pragma once
// The ways a session logs in: the SOAP password login and the two OAuth 2.0
// server-to-server flows, client credentials and JWT bearer.

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"
#include "platform/rsa_signature.hpp"

namespace tallowmarsh {

/// Password login over the SOAP partner API: user name, password and security token.
struct PasswordLogin {
  std::string username;
  std::string password;
  std::string securityToken;
};

/// OAuth 2.0 client credentials flow: the consumer key and secret of an app whose "Run As"
/// user the session acts as. Salesforce serves it on an org's My Domain host only.
struct ClientCredentialsLogin {
  std::string consumerKey;
  std::string consumerSecret;
};

/// OAuth 2.0 JWT bearer flow: an assertion about `username`, signed with the private key
/// whose certificate the app holds. An empty `audience` is the one that the login server
/// expects (`defaultJwtAudience`).
struct JwtBearerLogin {
  std::string consumerKey;
  std::string username;
  platform::RsaPrivateKey privateKey;
  std::string audience;
};

/// One way to log in. The client keeps it to log in again when Salesforce ends the session.
using LoginMethod = std::variant<PasswordLogin, ClientCredentialsLogin, JwtBearerLogin>;

/// Whether `loginUrl` names one of Salesforce's shared login servers, login.salesforce.com
/// or test.salesforce.com, which refuse the client credentials flow: it needs the org's
/// own My Domain address.
bool isSharedLoginServer(std::string_view loginUrl);

/// The audience of a JWT assertion for the login server `loginUrl`:
/// "https://test.salesforce.com" for test.salesforce.com and the hosts of sandbox orgs
/// (*.sandbox.my.salesforce.com), else "https://login.salesforce.com".
std::string defaultJwtAudience(std::string_view loginUrl);

/// The signed assertion of the JWT bearer flow: header {"alg":"RS256"}, claims iss (the
/// consumer key), sub (the user), aud (`audience`) and exp (`now` + 3 minutes), each part
/// base64url-encoded. An error when the key cannot sign.
platform::Result<std::string> jwtBearerAssertion(const JwtBearerLogin& login,
                                                 std::string_view audience,
                                                 std::chrono::system_clock::time_point now);

} // namespace tallowmarsh
