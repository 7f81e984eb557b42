#pragma once
// Access to Sophos Central that depends on no tenant: the fixed addresses, the access
// token, the partner identity, and the GET through which every later request passes.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_read.hpp"

namespace sophos {

/// The Sophos Central identity service.
inline constexpr std::string_view identityBaseURL = "https://id.sophos.com";
/// The Sophos Central global API (partner-level requests).
inline constexpr std::string_view globalAPIBaseURL = "https://api.central.sophos.com";
inline constexpr std::string_view tokenURL = "https://id.sophos.com/api/v2/oauth2/token";
inline constexpr std::string_view whoamiURL = "https://api.central.sophos.com/whoami/v1";

/// The decoded token response; only `AccessToken` is used.
struct returnLogin {
  std::string AccessToken;
  std::string ErrorCode;
  std::int64_t ExpiresIn = 0;
  std::string Message;
  std::string RefreshToken;
  std::string TokenType;
  std::string TrackingID;

  static const platform::json::Fields<returnLogin>& jsonFields();
};

/// The API addresses announced by whoami; not used.
struct WhoamiAPIHosts {
  std::string Global;
  platform::json::Node DataRegion;

  static const platform::json::Fields<WhoamiAPIHosts>& jsonFields();
};

/// The decoded whoami response; only `ID` is used.
struct returnWhoami {
  std::string ID;
  std::string IDType;
  WhoamiAPIHosts APIHosts;

  static const platform::json::Fields<returnWhoami>& jsonFields();
};

/// The access token of the API client. A refused request (after two plain lines: the
/// status, then the body) or an answer without a token is fatal.
std::string getToken(const std::string& ID, const std::string& Secret);

/// The partner identity behind `AccessToken` (whoami); an empty identity is fatal.
std::string getPartnerID(const std::string& AccessToken);

/// An answer of Sophos Central: its body, whether the status is 200-299, the status.
struct SophosAnswer {
  std::string body;
  bool ok = false;
  long status = 0;
};

/// GETs `URL` with "Content-Type", then `Key1` = `Value1`, then `Key2` = `Value2`.
/// Writes no line on any status; an unbuildable request or a transport failure is fatal.
SophosAnswer getRestMethodSophos(const std::string& URL, std::string_view Key1,
                                 std::string_view Value1, std::string_view Key2,
                                 std::string_view Value2);

/// "Bearer " followed by the token.
std::string bearer(const std::string& AccessToken);

/// Ends the run for a refused answer, naming the request and its status.
[[noreturn]] void refusedAnswer(const std::string& URL, long status);

/// Ends the run for an answer that could not be decoded, naming the request.
[[noreturn]] void unreadableAnswer(const std::string& URL, const std::string& error);

/// One page of a Sophos Central list, decoded into `List` (type mismatches are ignored,
/// the values decoded are kept). A refused page or a body that is not JSON is fatal.
template <class List>
List getListPage(const std::string& URL, const std::string& AccessToken, std::string_view Key2,
                 std::string_view Value2) {
  const SophosAnswer answer =
      getRestMethodSophos(URL, "Authorization", bearer(AccessToken), Key2, Value2);
  if (!answer.ok)
    refusedAnswer(URL, answer.status);
  List page;
  const platform::json::DecodeResult result = platform::json::decode(answer.body, page);
  if (!result.wellFormed)
    unreadableAnswer(URL, result.error);
  return page;
}

} // namespace sophos
