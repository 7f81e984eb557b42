#pragma once
// One Salesforce session: the login (SOAP password login or an OAuth 2.0 flow) and its
// renewal, SOQL queries and the authenticated REST requests behind the record operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"
#include "tallowmarsh/login.hpp"
#include "tallowmarsh/record.hpp"

namespace tallowmarsh {

/// Receives each diagnostic line of the client ("[tallowmarsh] request failed, 500"),
/// without time or line feed.
using LogSink = std::function<void(const std::string& line)>;

/// The logged-in user as the login describes it (the JWT bearer flow gives only the name,
/// the client credentials flow nothing).
struct User {
  std::string id;
  std::string name;
  std::string fullName;
  std::string email;
};

/// The org's API calls in the last 24 hours and its daily allowance, as Salesforce's
/// `Sforce-Limit-Info` header gives them ("api-usage=18/15000").
struct ApiUsage {
  std::int64_t used = 0;
  std::int64_t limit = 0;
  bool operator==(const ApiUsage&) const = default;
};

/// The `api-usage` item of a `Sforce-Limit-Info` value, whose items are separated by
/// commas; nullopt when it has none of the form N/M with M above 0.
std::optional<ApiUsage> parseApiUsage(std::string_view headerValue);

/// One batch of a SOQL query's records.
struct QueryResult {
  std::int64_t totalSize = 0;
  bool done = false;
  std::string nextRecordsUrl;
  std::vector<SObject> records;
};

/// One batch of a SOQL query's records, each reduced to chosen fields: a row per record
/// holding the value of each field in the order asked, null when the record has none.
struct QueryRows {
  std::int64_t totalSize = 0;
  bool done = false;
  std::string nextRecordsUrl;
  std::vector<std::vector<Value>> rows;
};

/// One Salesforce session, shared by its callers and by the records it produces, on one
/// thread. It sends through `transport`, which must outlive it. A blocking call runs its
/// coroutine form on `blockingLoop()`; the coroutine forms of one session may be in flight
/// together on one loop (a renewal of the session among them is shared).
class Client : public std::enable_shared_from_this<Client> {
  // Only makeClient builds sessions, so every session is owned by a shared_ptr.
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  Client(Passkey, platform::Transport& transport, LogSink log, std::string url,
         std::string clientId, std::string apiVersion, platform::WallClock clock);

  /// A new session on the login server `url` (one trailing "/" removed) for the API
  /// version `apiVersion` ("52.0"; one leading "v" is dropped). Diagnostic lines go to
  /// `log` (none when it is empty); the JWT bearer flow's assertions expire 3 minutes
  /// after `clock`'s time.
  friend std::shared_ptr<Client> makeClient(platform::Transport& transport, std::string url,
                                            std::string clientId, std::string apiVersion,
                                            LogSink log, platform::WallClock clock);

  /// Logs in on the login server with `method` and keeps it to renew the session. Fills
  /// the session only on success; returns the error otherwise, after its diagnostic lines
  /// (which never hold a password, secret, assertion, key or session id).
  platform::Result<void> logIn(LoginMethod method);

  /// A new record of this session, of type `typeName` when one is given.
  SObject newRecord(std::optional<std::string_view> typeName = std::nullopt);

  /// Runs a SOQL query, or fetches the next batch at a path beginning with
  /// "/services/data". One batch only; each record holds this session.
  platform::Result<QueryResult> query(std::string_view soql);

  /// `query` keeping only `fields` of each record (named exactly; of a repeated key the
  /// later one): no record built, so much cheaper for large answers. The same request,
  /// errors and lines.
  platform::Result<QueryRows> queryFields(std::string_view soql,
                                          std::span<const std::string_view> fields);
  /// `queryFields` as a coroutine run by `loop`.
  platform::Task<platform::Result<QueryRows>> queryFields(std::string_view soql,
                                                          std::span<const std::string_view> fields,
                                                          platform::TransferLoop& loop);

  /// Sends an authenticated REST request to the absolute `url`; `resend` tells a retrying
  /// transport whether it may be sent twice. A status from 200 to 299 gives the answer
  /// (check `outcome`: its body may have broken off); a refusal gives a Refused error after
  /// two lines; a transport failure its error. An answer 401 INVALID_SESSION_ID logs in
  /// again once with the login method and sends the request once more; callers that meet
  /// the same expired session share one renewal.
  platform::Result<platform::Response>
  httpRequest(std::string_view method, std::string_view url,
              std::optional<std::string> body = std::nullopt,
              platform::Resend resend = platform::Resend::Allowed);
  /// `httpRequest` as a coroutine run by `loop`.
  platform::Task<platform::Result<platform::Response>>
  httpRequest(std::string_view method, std::string_view url, std::optional<std::string> body,
              platform::Resend resend, platform::TransferLoop& loop);

  /// The loop of the blocking calls (the transport's): coroutines of this session run on
  /// it share the connections of its blocking calls.
  platform::TransferLoop& blockingLoop() { return transport_.blockingLoop(); }

  /// The API usage that REST answers gave (`Sforce-Limit-Info`), the highest count when
  /// several did; nullopt before any did.
  std::optional<ApiUsage> apiUsage() const;

  /// The absolute data API URL of `resource`.
  std::string makeUrl(std::string_view resource) const;

  /// Writes one diagnostic line: the parts separated by single spaces.
  void log(std::initializer_list<std::string_view> parts) const;

  std::string sessionId() const;
  User user() const;
  std::string clientId() const;
  std::string apiVersion() const;
  std::string baseUrl() const;
  std::string instanceUrl() const;

private:
  /// What a login gives: the bearer token, the instance every REST call goes to, the user.
  struct Session {
    std::string id;
    std::string instanceUrl;
    User user;
  };

  platform::Task<platform::Result<void>> logInWith(const LoginMethod& method,
                                                   platform::TransferLoop& loop);
  /// The answer to a query or to a request for its next batch.
  platform::Task<platform::Result<std::string>> queryAnswer(std::string_view soql,
                                                            platform::TransferLoop& loop);
  platform::Task<platform::Result<Session>> passwordSession(const PasswordLogin& login,
                                                            platform::TransferLoop& loop);
  platform::Task<platform::Result<Session>>
  tokenSession(std::vector<std::pair<std::string, std::string>> form, platform::TransferLoop& loop);
  platform::Task<platform::Result<Session>> openSession(const LoginMethod& method,
                                                        platform::TransferLoop& loop);
  /// Logs in again unless a renewal of `expiredSessionId` already began; then that
  /// renewal's outcome.
  platform::Task<platform::Result<void>> renewSession(const std::string& expiredSessionId,
                                                      platform::TransferLoop& loop);
  /// Keeps the API usage that `response` carries, if any.
  void noteApiUsage(const platform::Response& response);

  platform::Transport& transport_;
  const LogSink log_;
  const platform::WallClock clock_;
  std::optional<LoginMethod> loginMethod_; ///< of the last successful login
  std::string renewedSessionId_;           ///< the expired session of the last renewal
  /// That renewal's outcome, given to all who met the same expired session.
  std::shared_ptr<platform::SharedResult<platform::Result<void>>> renewal_;
  std::string sessionId_;
  User user_;
  std::string clientId_;
  std::string apiVersion_;
  std::string baseUrl_;
  std::string instanceUrl_;
  std::optional<ApiUsage> apiUsage_;
};

std::shared_ptr<Client> makeClient(platform::Transport& transport, std::string url,
                                   std::string clientId, std::string apiVersion, LogSink log = {},
                                   platform::WallClock clock = platform::now);

/// The scheme and host (port kept) of a URL; an Invalid error when it does not parse
/// ("Failed to parse URL input").
platform::Result<std::string> parseHost(std::string_view input);

/// The instance that a login answer names (the SOAP `serverUrl`, an OAuth `instance_url`),
/// reduced to scheme and host: the session id and every record go there, so anything but
/// an https address on a host under salesforce.com, force.com, salesforce.mil,
/// cloudforce.com or sfcrmproducts.cn, or on the host of the login server `loginUrl`,
/// refuses the login (a Refused error).
platform::Result<std::string> instanceUrlOfLogin(std::string_view address,
                                                 std::string_view loginUrl);

} // namespace tallowmarsh
