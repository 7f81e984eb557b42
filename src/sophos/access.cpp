/*
 * Talks to Sophos Central: getToken obtains tokens, sendAuthorizedGet sends GETs with a bearer
 * token, and getPartnerId reads the partner's id through it. AccessToken holds the current token
 * with a number that grows on each successful renewal. A request remembers the number it used and,
 * on a 401, calls renew with that number; if the token was already replaced, the request just
 * retries, and concurrent callers wait on one shared renewal instead of each asking for a token.
 * The remaining functions check a Sophos Central address and build the errors for refused or
 * unreadable answers.
 */
#include "sophos/access.hpp"

#include <algorithm>
#include <optional>

#include "platform/run_log.hpp"
#include "platform/secret_mask.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "sophos/records.hpp"

namespace sophos {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

namespace {

/// The four fields of the client-credentials grant, sorted by name and query-escaped.
std::string tokenRequestBody(const std::string& id, const std::string& secret) {
  return platform::formEncode({{"grant_type", "client_credentials"},
                               {"client_id", id},
                               {"client_secret", secret},
                               {"scope", "token"}});
}

/// A renewal's failure as the error of the request that needed it: Unauthenticated, as
/// nothing more can be asked of Sophos Central, unless a stop cut it.
Error withoutToken(const Error& renewal) {
  // A stop passes through unchanged, so callers still see Interrupted; any other failure keeps its
  // message, status and code.
  if (renewal.kind() == ErrorKind::Interrupted)
    return renewal;
  return Error(ErrorKind::Unauthenticated, renewal.message(), renewal.status(), renewal.code());
}

} // namespace

bool isSophosCentralAddress(std::string_view url) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(url);
  // Only https addresses without user info are accepted.
  if (!parts || parts->scheme != "https" || !parts->userinfo.empty())
    return false;
  // A port is cut at the first ':' before lowercasing, so "API.Sophos.com:443" becomes
  // "api.sophos.com".
  const std::string host = platform::lowerAscii(parts->host.substr(0, parts->host.find(':')));
  constexpr std::string_view domain = ".sophos.com";
  // The host must be longer than ".sophos.com" and end with it, so ".sophos.com" alone and
  // "evilsophos.com" both fail; the host may hold only lowercase ASCII letters, digits, '-' and
  // '.'.
  return host.size() > domain.size() && host.ends_with(domain) &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
         });
}

platform::Task<Result<platform::Response>>
sendGet(platform::Transport& transport, const std::string& url,
        const std::vector<std::pair<std::string_view, std::string_view>>& headers,
        platform::TransferLoop& loop, platform::HeldLines* lines) {
  platform::Request request{.method = "GET", .url = url, .headers = {}, .body = {}};
  // Caller headers are set after this default Content-Type.
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  for (const auto& [name, value] : headers)
    request.setHeader(name, value);
  request.heldLines = lines;
  co_return co_await platform::sendCheckedAsync(transport, request, loop);
}

platform::Task<Result<std::string>> getToken(platform::Transport& transport, const std::string& id,
                                             const std::string& secret,
                                             platform::TransferLoop& loop,
                                             platform::HeldLines* lines) {
  platform::Request request{.method = "POST",
                            .url = std::string(kTokenUrl),
                            .headers = {},
                            .body = tokenRequestBody(id, secret)};
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  // The length is that of the encoded form body, as built above.
  request.setHeader("Content-Length", std::to_string(request.body->size()));
  request.heldLines = lines;

  const Result<platform::Response> response =
      co_await platform::sendCheckedAsync(transport, request, loop);
  if (!response)
    co_return response.error();
  // A non-success status writes the request line and the raw body to `lines`, then returns Refused
  // with the status.
  if (!response->isSuccess()) {
    platform::plainLinefTo(lines, "%v",
                           platform::refusedRequestLine("POST", kTokenUrl, response->status));
    platform::plainLineTo(lines, response->body);
    co_return Error(ErrorKind::Refused,
                    "Authentification refusée par Sophos Central (code HTTP " +
                        std::to_string(response->status) + ")",
                    response->status);
  }
  TokenAnswer token;
  (void)platform::json::decode(response->body, token); // an unreadable answer has no token
  if (token.accessToken.empty())
    co_return Error(ErrorKind::Unreadable, "Sophos Central n'a pas fourni de jeton d'accès");
  // The token is masked in the log before it is returned, so later lines that contain it do not
  // show it.
  platform::hideInLog(token.accessToken);
  co_return token.accessToken;
}

AccessToken::AccessToken(std::string clientId, std::string clientSecret, std::string token)
    : clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)),
      token_(std::move(token)) {}

AccessToken::Current AccessToken::current() const {
  // The number travels with the token so that a caller can later tell renew which token it saw
  // expire.
  return {token_, number_};
}

platform::Task<Result<void>> AccessToken::renew(platform::Transport& transport,
                                                std::uint64_t expired, platform::TransferLoop& loop,
                                                platform::HeldLines* lines) {
  // The loop runs while the expired token is still current. With no renewal in flight, this caller
  // renews; otherwise it waits and checks again. A failed renewal leaves the number unchanged, so
  // a waiter then starts its own renewal; if the number has already moved on, success returns with
  // no request.
  while (number_ == expired) {
    if (!renewal_)
      co_return co_await renewNow(transport, loop, lines);
    // Kept: the renewal may end, and another begin, before this waiter resumes.
    const std::shared_ptr<platform::SharedResult<Result<void>>> renewal = renewal_;
    (void)co_await *renewal;
  }
  co_return Result<void>();
}

platform::Task<Result<void>> AccessToken::renewNow(platform::Transport& transport,
                                                   platform::TransferLoop& loop,
                                                   platform::HeldLines* lines) {
  const auto renewal = std::make_shared<platform::SharedResult<Result<void>>>();
  // renewal_ is set before the first co_await, so renew callers that arrive meanwhile find it and
  // wait instead of starting a second request.
  renewal_ = renewal;
  // Tokens last an hour; a large partner's run lasts longer.
  platform::logMessageTo(lines, platform::Level::Info,
                         "Jeton d'accès Sophos Central expiré : demande d'un nouveau jeton");
  Result<std::string> token = co_await getToken(transport, clientId_, clientSecret_, loop, lines);
  Result<void> outcome;
  if (token) {
    token_ = std::move(token).value();
    // The number grows only on success, so waiters retry a renewal after a failure.
    ++number_;
  } else {
    outcome = token.error();
  }
  // renewal_ is cleared before the waiters are resumed by set, so a waiter that still sees the old
  // number after a failure starts a new renewal.
  renewal_.reset();
  renewal->set(outcome);
  co_return outcome;
}

platform::Task<Result<platform::Response>>
sendAuthorizedGet(Access& access, const std::string& url,
                  std::vector<std::pair<std::string_view, std::string_view>> headers) {
  // The token and its number are read together before sending, so a 401 renews exactly the token
  // that was used.
  const AccessToken::Current used = access.token.current();
  std::string authorization = bearer(used.value);
  // `headers` is taken by value, so inserting Authorization first leaves the caller's list
  // unchanged.
  headers.insert(headers.begin(), {"Authorization", authorization});
  Result<platform::Response> response =
      co_await sendGet(access.transport, url, headers, access.loop, access.lines);
  // Only a 401 leads to renewal; transport errors and every other status are returned as they are.
  if (!response || response->status != 401)
    co_return response;
  if (const Result<void> renewed =
          co_await access.token.renew(access.transport, used.number, access.loop, access.lines);
      !renewed)
    co_return withoutToken(renewed.error());
  // The request is retried once with the new token; a second 401 is returned as is.
  authorization = bearer(access.token.current().value);
  headers.front().second = authorization;
  co_return co_await sendGet(access.transport, url, headers, access.loop, access.lines);
}

platform::Task<Result<std::string>> getPartnerId(Access& access) {
  const std::string url(kWhoamiUrl);
  std::vector<std::pair<std::string_view, std::string_view>> noHeaders;
  const Result<platform::Response> response =
      co_await sendAuthorizedGet(access, url, std::move(noHeaders));
  if (!response)
    co_return response.error();
  // The bytes read before the break hold no id: the break is what went wrong.
  if (response->outcome == platform::Response::Outcome::BrokenBody)
    co_return platform::unansweredError(*response);
  // A refusal is logged, but decoding still runs, so the error returned is the missing id.
  if (!response->isSuccess()) {
    platform::logMessageTo(access.lines, platform::Level::Error,
                           platform::refusedRequestLine("GET", url, response->status));
    platform::logMessageTo(access.lines, platform::Level::Error, response->body);
  }
  WhoamiAnswer whoami;
  (void)platform::json::decode(response->body, whoami); // an unreadable answer has no id
  if (whoami.id.empty())
    co_return Error(ErrorKind::Unreadable,
                    "Sophos Central n'a pas fourni l'identifiant du partenaire");
  co_return whoami.id;
}

std::string bearer(const std::string& accessToken) {
  return "Bearer " + accessToken;
}

Error refusedAnswer(const std::string& url, long status) {
  // The status is kept on the error alongside the URL and code in its message.
  return Error(ErrorKind::Refused,
               "Réponse refusée par Sophos Central pour '" + url + "' : code HTTP " +
                   std::to_string(status),
               status);
}

Error unreadableAnswer(const std::string& url, const std::string& problem) {
  // Unreadable errors carry no status; `problem` says what could not be read.
  return Error(ErrorKind::Unreadable,
               "Réponse illisible de Sophos Central pour '" + url + "' : " + problem);
}

} // namespace sophos
