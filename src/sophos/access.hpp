#pragma once
// Access to Sophos Central: the fixed addresses, the access token, the partner identity,
// and the GETs through which every later request passes. Nothing here ends the run:
// every failure comes back as an error, whose text the run writes when it ends.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.hpp"
#include "platform/json_read.hpp"
#include "platform/result.hpp"
#include "platform/run_log.hpp"

namespace sophos {

/// The Sophos Central global API (partner-level requests).
inline constexpr std::string_view kGlobalApiUrl = "https://api.central.sophos.com";
inline constexpr std::string_view kTokenUrl = "https://id.sophos.com/api/v2/oauth2/token";
inline constexpr std::string_view kWhoamiUrl = "https://api.central.sophos.com/whoami/v1";

/// The API client's access token, shared by the requests of every tenant on one loop: a
/// token that several requests found expired at once is renewed once.
class AccessToken {
public:
  AccessToken(std::string clientId, std::string clientSecret, std::string token);

  /// The token as it is now, and its number (1 for the first, one more per renewal).
  struct Current {
    std::string value;
    std::uint64_t number;
  };
  Current current() const;

  /// Gets the API client a new token through `transport` on `loop`, unless the token
  /// numbered `expired` was already replaced: requests that met the same expired token
  /// wait for one renewal and use its token, while the loop's other transfers go on. After
  /// a failed renewal the next waiter tries again. The renewal's lines go to `lines`
  /// (null: the run log's channels).
  platform::Task<platform::Result<void>> renew(platform::Transport& transport,
                                               std::uint64_t expired, platform::TransferLoop& loop,
                                               platform::HeldLines* lines);

private:
  /// One renewal through `transport`, shared with whoever meets it in flight.
  platform::Task<platform::Result<void>> renewNow(platform::Transport& transport,
                                                  platform::TransferLoop& loop,
                                                  platform::HeldLines* lines);

  std::string clientId_;
  std::string clientSecret_;
  std::string token_;
  std::uint64_t number_ = 1;
  /// The renewal in flight, while there is one.
  std::shared_ptr<platform::SharedResult<platform::Result<void>>> renewal_;
};

/// What every request after the login needs: the transport, the shared access token,
/// the partner identity, the loop that runs the requests' coroutines, and where the lines
/// written about them go (a tenant's held lines; null: the run log's channels).
struct Access {
  platform::Transport& transport;
  AccessToken& token;
  std::string partnerId;
  platform::TransferLoop& loop;
  platform::HeldLines* lines = nullptr;
};

/// Whether `url` is an https address on a Sophos Central host (a name ending in
/// .sophos.com, without user info): the only places a bearer token goes.
bool isSophosCentralAddress(std::string_view url);

/// GETs `url` with "Content-Type: application/json; charset=utf-8" then `headers` in order;
/// its lines go to `lines` (null: the run log's channels).
platform::Task<platform::Result<platform::Response>>
sendGet(platform::Transport& transport, const std::string& url,
        const std::vector<std::pair<std::string_view, std::string_view>>& headers,
        platform::TransferLoop& loop, platform::HeldLines* lines = nullptr);

/// The access token of the API client. A refused request writes two plain lines (the
/// status, then the body) to `lines` (null: the run log) before its error; an answer
/// without a token is an error.
platform::Task<platform::Result<std::string>>
getToken(platform::Transport& transport, const std::string& id, const std::string& secret,
         platform::TransferLoop& loop, platform::HeldLines* lines);

/// GETs `url` with the bearer token of `access`, then `headers` in order. A 401 answer
/// (the token expired) renews the shared token, once, and sends the request again with
/// it: what comes back then is the answer. A failed renewal is the error, of kind
/// Unauthenticated (Interrupted when a stop cut it).
platform::Task<platform::Result<platform::Response>>
sendAuthorizedGet(Access& access, const std::string& url,
                  std::vector<std::pair<std::string_view, std::string_view>> headers);

/// The partner identity behind the access token (whoami). A refused request writes two
/// error lines before its error; an empty identity is an error.
platform::Task<platform::Result<std::string>> getPartnerId(Access& access);

/// "Bearer " followed by the token.
std::string bearer(const std::string& accessToken);

/// The error of a refused answer, naming the request and its status.
platform::Error refusedAnswer(const std::string& url, long status);

/// The error of an answer that could not be decoded, naming the request.
platform::Error unreadableAnswer(const std::string& url, const std::string& problem);

/// One page of a Sophos Central list, GET with the bearer token then `key` = `value`
/// (see `sendAuthorizedGet`).
/// Values that do not fit their field are skipped, the others kept; a refused page or a
/// body that is not JSON is an error.
template <class Page>
platform::Task<platform::Result<Page>> getListPage(Access& access, const std::string& url,
                                                   std::string_view key, std::string_view value) {
  // Named: g++ 12 cannot keep a braced list's array across a co_await.
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  headers.emplace_back(key, value);
  platform::Result<platform::Response> answer =
      co_await sendAuthorizedGet(access, url, std::move(headers));
  if (!answer)
    co_return answer.error();
  if (!answer->isSuccess())
    co_return refusedAnswer(url, answer->status);
  Page page;
  if (const platform::Result<void> decoded = platform::json::decode(answer->body, page);
      !platform::json::wellFormed(decoded))
    co_return unreadableAnswer(url, decoded.error().message());
  co_return page;
}

} // namespace sophos
