/*
 * Logs in to Salesforce in one of three ways: a SOAP password login, or an OAuth token request
 * using the client credentials or JWT bearer grant. It checks that the instance the login names is
 * an https host under a Salesforce domain or on the login server's own host, and only then stores
 * the session id, instance URL and user. Queries and REST requests need that stored session. Each
 * blocking call runs its coroutine form to completion on `blockingLoop()`. A 401
 * INVALID_SESSION_ID answer makes `httpRequest` log in again with the kept login method, and
 * callers that hit the same expired id share that one renewal through `renewal_`. Answers also
 * carry an API-usage header, whose highest count is kept.
 */
#include "tallowmarsh/client.hpp"

#include <algorithm>
#include <chrono>

#include "platform/http.hpp"
#include "platform/json_read.hpp"
#include "platform/secret_mask.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "platform/xml.hpp"
#include "tallowmarsh/error.hpp"
#include "tallowmarsh/json_values.hpp"

namespace tallowmarsh {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

namespace {

// Prefix passed as the first part of every diagnostic line, so each line starts "[tallowmarsh] ".
constexpr std::string_view kTag = "[tallowmarsh]";
// The grant type sent as `grant_type` in the JWT bearer token form.
constexpr std::string_view kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// The five replacements of XML text escaping, in one left-to-right pass.
std::string escapeXml(std::string_view text) {
  // The output is at least as long as the input, since each character becomes itself or a longer
  // entity, so reserving the input size avoids the first few reallocations.
  std::string escaped;
  escaped.reserve(text.size());
  // Each input character is looked at once, so an "&" that the replacements themselves produce is
  // never escaped again: "a&b" becomes "a&amp;b", and "&lt;" in the input becomes "&amp;lt;".
  for (const char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '\'':
      escaped += "&#39;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '"':
      escaped += "&#34;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

// Every value is escaped: a user name or token holding "&" or "<" would otherwise
// make the document malformed.
std::string loginBody(std::string_view clientID, std::string_view username,
                      std::string_view password, std::string_view token) {
  // The SOAP password element holds the password followed directly by the security token. Escaping
  // the two separately gives the same text as escaping their concatenation, because escaping is
  // per character: "p<1" and "T&" give "p&lt;1T&amp;".
  return R"(<?xml version="1.0" encoding="utf-8" ?>
<env:Envelope
        xmlns:xsd="http://www.w3.org/2001/XMLSchema"
        xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
        xmlns:env="http://schemas.xmlsoap.org/soap/envelope/"
        xmlns:urn="urn:partner.soap.sforce.com">
    <env:Header>
        <urn:CallOptions>
            <urn:client>)" +
         escapeXml(clientID) + R"(</urn:client>
            <urn:defaultNamespace>sf</urn:defaultNamespace>
        </urn:CallOptions>
    </env:Header>
    <env:Body>
        <n1:login xmlns:n1="urn:partner.soap.sforce.com">
            <n1:username>)" +
         escapeXml(username) + R"(</n1:username>
            <n1:password>)" +
         escapeXml(password) + escapeXml(token) + R"(</n1:password>
        </n1:login>
    </env:Body>
</env:Envelope>)";
}

// What Salesforce answers at /services/oauth2/token, granted or refused.
struct TokenAnswer {
  std::string accessToken;
  std::string instanceUrl;
  std::string error;
  std::string errorDescription;

  // Maps each JSON key to its member for `platform::json::decode`. The function-local static is
  // built once, on the first call, and shared by every later decode.
  static const platform::json::Fields<TokenAnswer>& jsonFields() {
    static const platform::json::Fields<TokenAnswer> fields{
        {"access_token", &TokenAnswer::accessToken},
        {"instance_url", &TokenAnswer::instanceUrl},
        {"error", &TokenAnswer::error},
        {"error_description", &TokenAnswer::errorDescription},
    };
    return fields;
  }
};

// A session that Salesforce ended (time-out, logout, password change): logging in again
// gives a new one.
bool isExpiredSession(const platform::Response& response) {
  // Both tests must hold. A 403 carrying the same code is not an expired session, and because `&&`
  // short-circuits, the body is parsed only for 401 answers.
  return response.status == 401 &&
         parseSalesforceError(response.status, response.body).code() == "INVALID_SESSION_ID";
}

// The body of a query response; records are decoded as any values and checked after.
struct QueryWire {
  std::int64_t totalSize = 0;
  bool done = false;
  std::string nextRecordsUrl;
  // Records are kept as generic nodes so that `queryWire` can type-check each one, and so the
  // callers can turn them into either SObjects or rows of chosen fields.
  std::vector<platform::json::Node> records;

  static const platform::json::Fields<QueryWire>& jsonFields() {
    static const platform::json::Fields<QueryWire> fields{
        {"totalSize", &QueryWire::totalSize},
        {"done", &QueryWire::done},
        {"nextRecordsUrl", &QueryWire::nextRecordsUrl},
        {"records", &QueryWire::records},
    };
    return fields;
  }
};

/// The answer to a query, decoded; every record an object or null.
Result<QueryWire> queryWire(Result<std::string> answer) {
  // An error from sending the query passes through unchanged, so callers see the transport or
  // refusal error itself.
  if (!answer)
    return answer.error();
  QueryWire wire;
  if (const Result<void> decoded = platform::json::decode(*answer, wire); !decoded)
    return decoded.error();
  // Each record must be an object or null. Anything else fails the whole batch as Unreadable and
  // names its index: in [{...}, 5] the message names "records[1]".
  for (std::size_t i = 0; i < wire.records.size(); ++i) {
    const platform::json::Node& node = wire.records[i];
    if (!node.isNull() && !std::holds_alternative<platform::json::Node::Object>(node.value))
      return Error(ErrorKind::Unreadable, std::string("json: cannot decode ") + jsonKindName(node) +
                                              " into field \"records[" + std::to_string(i) +
                                              "]\" of type record");
  }
  return wire;
}

/// Moves the member's value into its place in `row` when its key is one of `fields`; a
/// later member of the same key replaces an earlier one.
void takeChosen(platform::json::Node::Member& member, std::span<const std::string_view> fields,
                std::vector<Value>& row) {
  // Every member is compared with every asked field by exact, case-sensitive string equality. A
  // member matching no field is dropped. `row` has one slot per field (see `queryFields`), so
  // index `i` is always in range.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (member.first == fields[i])
      row[i] = valueFromNode(std::move(member.second));
}

// The domains of Salesforce's instances, its government cloud and its China partner's.
constexpr std::string_view kInstanceDomains[] = {".salesforce.com", ".force.com", ".salesforce.mil",
                                                 ".cloudforce.com", ".sfcrmproducts.cn"};

/// The host of an authority's "host[:port]", without the port, in lower case.
std::string hostName(std::string_view hostAndPort) {
  // The last colon is a port separator only when no "]" follows it. "[::1]:443" loses ":443",
  // while in "[::1]" the last colon is inside the brackets and is kept. "Na1.Salesforce.com:443"
  // gives "na1.salesforce.com".
  const std::size_t portColon = hostAndPort.rfind(':');
  if (portColon != std::string_view::npos &&
      hostAndPort.find(']', portColon) == std::string_view::npos)
    hostAndPort = hostAndPort.substr(0, portColon);
  return platform::lowerAscii(hostAndPort);
}

/// A host name under one of Salesforce's domains, of the characters a DNS name holds (a
/// backslash or a percent sign could make another client read another host).
bool isSalesforceHost(std::string_view host) {
  // Only lower-case letters are allowed, which relies on `hostName` having lowered the case
  // already. Brackets, "%", "\" and "_" all fail, so a bracketed IP literal is never a Salesforce
  // host.
  const bool dnsName = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  // An empty host passes the character test vacuously but ends with no domain, so it is refused.
  return dnsName && std::any_of(std::begin(kInstanceDomains), std::end(kInstanceDomains),
                                [&](std::string_view domain) { return host.ends_with(domain); });
}

} // namespace

Client::Client(Passkey, platform::Transport& transport, LogSink log, std::string url,
               std::string clientId, std::string apiVersion, platform::WallClock clock)
    : transport_(transport), log_(std::move(log)), clock_(std::move(clock)),
      clientId_(std::move(clientId)), apiVersion_(std::move(apiVersion)), baseUrl_(std::move(url)) {
  if (baseUrl_.ends_with('/'))
    baseUrl_.pop_back();
  // "v52.0" and "52.0" name the same version; every URL adds its own "v".
  if (apiVersion_.starts_with('v'))
    apiVersion_.erase(0, 1);
}

std::shared_ptr<Client> makeClient(platform::Transport& transport, std::string url,
                                   std::string clientId, std::string apiVersion, LogSink log,
                                   platform::WallClock clock) {
  // `Passkey` is private with an explicit default constructor, and this function is a friend, so
  // only here can a `Client` be built. Every client is therefore owned by a shared_ptr, which
  // `shared_from_this` in `newRecord` and `query` requires.
  return std::make_shared<Client>(Client::Passkey{}, transport, std::move(log), std::move(url),
                                  std::move(clientId), std::move(apiVersion), std::move(clock));
}

void Client::log(std::initializer_list<std::string_view> parts) const {
  // Without a sink the line is never built.
  if (!log_)
    return;
  std::string line;
  // A space goes before a part only when the line already holds text, so an empty first part adds
  // no leading space. {"[tallowmarsh]", "request failed,", "500"} gives "[tallowmarsh] request
  // failed, 500".
  for (const std::string_view part : parts) {
    if (!line.empty())
      line += ' ';
    line += part;
  }
  log_(line);
}

Result<void> Client::logIn(LoginMethod method) {
  platform::TransferLoop& loop = blockingLoop();
  if (const Result<void> loggedIn = loop.run(logInWith(method, loop)); !loggedIn)
    return loggedIn;
  // The method is stored only after a successful login, so a failed attempt leaves any earlier
  // method in place for renewals.
  loginMethod_ = std::move(method);
  return {};
}

platform::Task<Result<void>> Client::logInWith(const LoginMethod& method,
                                               platform::TransferLoop& loop) {
  Result<Session> session = co_await openSession(method, loop);
  if (!session)
    co_return session.error();
  // The session id is handed to `hideInLog` before any line below is written.
  platform::hideInLog(session->id);
  // The instance is checked before any member changes, so a refused login leaves the previous
  // session id, instance and user as they were.
  const Result<std::string> instanceUrl = instanceUrlOfLogin(session->instanceUrl, baseUrl());
  if (!instanceUrl) {
    log({kTag, "error occurred parsing login response,", instanceUrl.error().message()});
    co_return instanceUrl.error();
  }
  sessionId_ = std::move(session->id);
  instanceUrl_ = *instanceUrl;
  user_ = session->user;
  // The OAuth flows name no user or only the one configured: the host says which org.
  const std::string instanceHost =
      platform::parseUrl(*instanceUrl).value_or(platform::UrlParts{}).host;
  // A client credentials session has an empty user, so its line names only the host. The last
  // branch is the JWT bearer case, whose name `openSession` filled from the configuration.
  if (std::holds_alternative<PasswordLogin>(method))
    log({kTag, "User", session->user.name, "authenticated."});
  else if (std::holds_alternative<ClientCredentialsLogin>(method))
    log({kTag, "Authenticated by the OAuth client credentials flow on", instanceHost + "."});
  else
    log({kTag, "User", session->user.name, "authenticated by the OAuth JWT bearer flow on",
         instanceHost + "."});
  co_return Result<void>();
}

platform::Task<Result<Client::Session>> Client::openSession(const LoginMethod& method,
                                                            platform::TransferLoop& loop) {
  if (const auto* password = std::get_if<PasswordLogin>(&method))
    co_return co_await passwordSession(*password, loop);
  if (const auto* app = std::get_if<ClientCredentialsLogin>(&method)) {
    // The form is URL-encoded by `platform::formEncode` in `tokenSession`.
    std::vector<std::pair<std::string, std::string>> form{{"grant_type", "client_credentials"},
                                                          {"client_id", app->consumerKey},
                                                          {"client_secret", app->consumerSecret}};
    co_return co_await tokenSession(std::move(form), loop);
  }
  // This is the remaining alternative after the two checks above. `std::get` would throw if the
  // variant held any other one.
  const auto& jwt = std::get<JwtBearerLogin>(method);
  // An empty configured audience falls back to `defaultJwtAudience` of the login server. The
  // assertion's time comes from the injected clock, which lets tests fix it.
  const Result<std::string> assertion =
      jwtBearerAssertion(jwt, jwt.audience.empty() ? defaultJwtAudience(baseUrl()) : jwt.audience,
                         platform::systemTime(clock_()));
  if (!assertion) {
    log({kTag, "error occurred creating request,", assertion.error().message()});
    co_return assertion.error();
  }
  // The signed assertion is hidden before the form that carries it is built or sent.
  platform::hideInLog(*assertion);
  std::vector<std::pair<std::string, std::string>> form{
      {"grant_type", std::string(kJwtBearerGrant)}, {"assertion", *assertion}};
  Result<Session> session = co_await tokenSession(std::move(form), loop);
  // A token answer names no user, so the configured username fills in the name, and only on
  // success.
  if (session)
    session->user.name = jwt.username;
  co_return session;
}

platform::Task<Result<Client::Session>> Client::passwordSession(const PasswordLogin& login,
                                                                platform::TransferLoop& loop) {
  platform::Request request;
  request.method = "POST";
  request.url = baseUrl() + "/services/Soap/u/" + apiVersion();
  request.body = loginBody(clientId(), login.username, login.password, login.securityToken);
  // Only a URL that does not parse stops the request here; one without scheme or host
  // is refused by the transport when it is sent.
  if (const Result<void> check = platform::checkRequest(request);
      !check && !platform::parseUrl(request.url)) {
    log({kTag, "error occurred creating request,", check.error().message()});
    co_return check.error();
  }
  request.setHeader("Content-Type", "text/xml");
  request.setHeader("Charset", "UTF-8");
  request.setHeader("Soapaction", "login");

  const platform::Response response = co_await transport_.sendAsync(request, loop);
  // No HTTP answer arrived at all; the transport's message in `response.error` becomes a Transport
  // error.
  if (!response.answered()) {
    log({kTag, "error occurred submitting request,", response.error});
    co_return Error(ErrorKind::Transport, response.error);
  }
  // Any status other than 200, including other 2xx codes, is parsed as a Salesforce error. The
  // full body is logged.
  if (response.status != 200) {
    log({kTag, "request failed,", std::to_string(response.status)});
    log({kTag, "Failed resp.body: ", response.body});
    co_return parseSalesforceError(response.status, response.body);
  }
  // A broken-off body is only logged here, and parsing still runs. A truncated envelope then
  // normally fails at the XML parse below.
  if (response.outcome == platform::Response::Outcome::BrokenBody)
    log({kTag, "error occurred reading response data,", response.error});

  const Result<platform::XmlDocument> document = platform::XmlDocument::parse(response.body);
  if (!document) {
    log({kTag, "error occurred parsing login response,", document.error().message()});
    co_return document.error();
  }
  // The document must be a SOAP envelope. A fault or HTML page answered with 200 is refused as
  // Unreadable and names the root it found.
  if (document->rootName() != "Envelope") {
    const Error problem(ErrorKind::Unreadable,
                        "expected element type <Envelope> but have <" + document->rootName() + ">");
    log({kTag, "error occurred parsing login response,", problem.message()});
    co_return problem;
  }
  const auto resultText = [&](std::string_view name) {
    return document->textAt({"Body", "loginResponse", "result", name});
  };
  const auto userInfoText = [&](std::string_view name) {
    return document->textAt({"Body", "loginResponse", "result", "userInfo", name});
  };
  // `serverUrl` is a full URL with a path; `logInWith` reduces it to scheme and host through
  // `instanceUrlOfLogin`.
  co_return Session{resultText("sessionId"), resultText("serverUrl"),
                    User{resultText("userId"), userInfoText("userName"),
                         userInfoText("userFullName"), userInfoText("userEmail")}};
}

// The token endpoint's answers are never written out: a granted one holds the access
// token, and only `error` and `error_description` of a refusal are Salesforce's words.
platform::Task<Result<Client::Session>>
Client::tokenSession(std::vector<std::pair<std::string, std::string>> form,
                     platform::TransferLoop& loop) {
  platform::Request request;
  request.method = "POST";
  request.url = baseUrl() + "/services/oauth2/token";
  request.body = platform::formEncode(std::move(form));
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("Accept", "application/json");

  // A request the platform rejects before sending comes back as Invalid and is logged as a
  // creation error. Every other failure is logged as a submission error.
  const Result<platform::Response> response =
      co_await platform::sendCheckedAsync(transport_, request, loop);
  if (!response) {
    log({kTag,
         response.error().kind() == ErrorKind::Invalid ? "error occurred creating request,"
                                                       : "error occurred submitting request,",
         response.error().message()});
    co_return response.error();
  }
  TokenAnswer answer;
  // The body is decoded before the status is checked so that a refusal's `error` fields can be
  // reported. A refusal whose body does not decode is still reported, with the status alone. A 400
  // with {"error":"invalid_grant","error_description":"expired"} gives "token request refused, 400
  // invalid_grant: expired".
  const Result<void> decoded = platform::json::decode(response->body, answer);
  if (response->status != 200) {
    std::string refusal = "token request refused, " + std::to_string(response->status);
    if (!answer.error.empty())
      refusal += " " + answer.error + ": " + answer.errorDescription;
    log({kTag, refusal});
    // The error carries the status and the OAuth error code for callers to test.
    co_return Error(ErrorKind::Refused, std::move(refusal), response->status, answer.error);
  }
  // Unlike the SOAP path, a broken-off token body fails the login outright.
  if (response->outcome == platform::Response::Outcome::BrokenBody) {
    log({kTag, "error occurred reading response data,", response->error});
    co_return Error(ErrorKind::Transport, response->error);
  }
  if (!decoded) {
    log({kTag, "error occurred parsing token response,", decoded.error().message()});
    co_return decoded.error();
  }
  const std::optional<platform::UrlParts> instance = platform::parseUrl(answer.instanceUrl);
  // An access token and an instance URL with a host are both required. When both are missing, the
  // message names the access token.
  if (answer.accessToken.empty() || !instance || instance->host.empty()) {
    const Error problem(ErrorKind::Unreadable, answer.accessToken.empty()
                                                   ? "token response without access_token"
                                                   : "token response without usable instance_url");
    log({kTag, "error occurred parsing token response,", problem.message()});
    co_return problem;
  }
  // The raw `instance_url` is returned; `logInWith` validates and reduces it.
  co_return Session{std::move(answer.accessToken), std::move(answer.instanceUrl), User{}};
}

platform::Task<Result<void>> Client::renewSession(const std::string& expiredSessionId,
                                                  platform::TransferLoop& loop) {
  // If no login has succeeded, there is no method to renew with, so the request fails without a
  // new login.
  if (!loginMethod_)
    co_return authenticationError();
  // Two requests sent with session "A" that both get 401: the first sets `renewedSessionId_` to
  // "A" and logs in, and the second finds "A" here and awaits the same outcome. If the new session
  // later expires too, its different id starts a fresh renewal.
  if (renewedSessionId_ == expiredSessionId) {
    // Kept: the client may begin another renewal before this waiter resumes.
    const std::shared_ptr<platform::SharedResult<Result<void>>> renewal = renewal_;
    co_return co_await *renewal;
  }
  // The marker and `renewal_` are set before the first `co_await`, so any caller that arrives
  // while the login is in flight joins it.
  renewedSessionId_ = expiredSessionId;
  const auto renewal = std::make_shared<platform::SharedResult<Result<void>>>();
  renewal_ = renewal;
  log({kTag, "session expired or invalid, logging in again"});
  Result<void> outcome = co_await logInWith(*loginMethod_, loop);
  // Waiters resume with this same outcome, success or error.
  renewal->set(outcome);
  co_return outcome;
}

SObject Client::newRecord(std::optional<std::string_view> typeName) {
  SObject record(shared_from_this());
  if (typeName)
    record.setType(*typeName);
  return record;
}

platform::Task<Result<std::string>> Client::queryAnswer(std::string_view soql,
                                                        platform::TransferLoop& loop) {
  // Without a session, no request is sent.
  if (sessionId_.empty())
    co_return authenticationError();
  const std::string url = soql.starts_with("/services/data")
                              ? instanceUrl_ + std::string(soql)
                              : instanceUrl_ + "/services/data/v" + apiVersion_ +
                                    "/query?q=" + platform::queryEscape(soql);
  Result<platform::Response> response =
      co_await httpRequest("GET", url, std::nullopt, platform::Resend::Allowed, loop);
  // A truncated body is not handed to the JSON decoder; it becomes a Transport error.
  if (response && response->outcome == platform::Response::Outcome::BrokenBody)
    response = Error(ErrorKind::Transport, response->error);
  if (!response) {
    // Only the URL is logged here, since `httpRequest` already logged the status and body of a
    // refusal.
    log({kTag, "HTTP GET request failed:", url});
    co_return response.error();
  }
  co_return std::move(response->body);
}

Result<QueryResult> Client::query(std::string_view soql) {
  platform::TransferLoop& loop = blockingLoop();
  Result<QueryWire> wire = queryWire(loop.run(queryAnswer(soql, loop)));
  if (!wire)
    return wire.error();
  QueryResult result{wire->totalSize, wire->done, std::move(wire->nextRecordsUrl), {}};
  result.records.reserve(wire->records.size());
  // Every record keeps the client alive through this shared pointer.
  const std::shared_ptr<Client> self = shared_from_this();
  for (platform::json::Node& node : wire->records) {
    ValueMap fields;
    // A null record becomes an SObject with no fields.
    if (auto* object = std::get_if<platform::json::Node::Object>(&node.value))
      fields = mapFromObject(std::move(*object));
    result.records.push_back(SObject(self, std::move(fields)));
  }
  return result;
}

Result<QueryRows> Client::queryFields(std::string_view soql,
                                      std::span<const std::string_view> fields) {
  platform::TransferLoop& loop = blockingLoop();
  return loop.run(queryFields(soql, fields, loop));
}

platform::Task<Result<QueryRows>> Client::queryFields(std::string_view soql,
                                                      std::span<const std::string_view> fields,
                                                      platform::TransferLoop& loop) {
  Result<QueryWire> wire = queryWire(co_await queryAnswer(soql, loop));
  if (!wire)
    co_return wire.error();
  QueryRows result{wire->totalSize, wire->done, std::move(wire->nextRecordsUrl), {}};
  result.rows.reserve(wire->records.size());
  for (platform::json::Node& node : wire->records) {
    // Each row starts with one default value per asked field, so a null record gives a row of
    // defaults and the row count always equals the record count.
    std::vector<Value>& row = result.rows.emplace_back(fields.size());
    if (auto* object = std::get_if<platform::json::Node::Object>(&node.value))
      for (platform::json::Node::Member& member : *object)
        takeChosen(member, fields, row);
  }
  co_return result;
}

Result<platform::Response> Client::httpRequest(std::string_view method, std::string_view url,
                                               std::optional<std::string> body,
                                               platform::Resend resend) {
  platform::TransferLoop& loop = blockingLoop();
  return loop.run(httpRequest(method, url, std::move(body), resend, loop));
}

platform::Task<Result<platform::Response>>
Client::httpRequest(std::string_view method, std::string_view url, std::optional<std::string> body,
                    platform::Resend resend, platform::TransferLoop& loop) {
  platform::Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.body = std::move(body);
  request.resend = resend;
  // The id is copied before sending: while this coroutine is suspended, another caller's renewal
  // may replace `sessionId_`. `renewSession` compares this copy to tell a new expiry from one
  // already being renewed.
  const std::string session = sessionId_;
  request.setHeader("Authorization", "Bearer " + session);
  request.setHeader("Content-Type", "application/json");

  platform::Response response = co_await transport_.sendAsync(request, loop);
  if (!response.answered())
    co_return platform::unansweredError(response);
  // Usage is noted from every answered response, including a 401 and the resent request.
  noteApiUsage(response);
  // The request is sent again at most once. When the renewal fails, the first 401 answer is
  // reported as a refusal below.
  if (isExpiredSession(response) && co_await renewSession(session, loop)) {
    // `sessionId_` now holds the session that the renewal set.
    request.setHeader("Authorization", "Bearer " + sessionId_);
    response = co_await transport_.sendAsync(request, loop);
    if (!response.answered())
      co_return platform::unansweredError(response);
    noteApiUsage(response);
  }
  if (response.isSuccess())
    co_return response;
  log({kTag, "request failed,", std::to_string(response.status)});
  // The error is parsed from the final answer, which after a retry is the second one.
  Error refusal = parseSalesforceError(response.status, response.body);
  log({kTag, "Failed resp.body: ", response.body});
  co_return refusal;
}

void Client::noteApiUsage(const platform::Response& response) {
  const std::optional<std::string> value = response.header("Sforce-Limit-Info");
  if (!value)
    return;
  const std::optional<ApiUsage> usage = parseApiUsage(*value);
  // Answers to requests sent together arrive in any order, and the org's count only
  // rises during a run: the highest count seen is the latest.
  if (usage && (!apiUsage_ || usage->used >= apiUsage_->used))
    apiUsage_ = usage;
}

std::optional<ApiUsage> Client::apiUsage() const {
  return apiUsage_;
}

std::string Client::makeUrl(std::string_view resource) const {
  // "sobjects/Account" gives the instance followed by "/services/data/v52.0/sobjects/Account".
  // Before a login the instance is empty, so the result has no scheme or host.
  return instanceUrl_ + "/services/data/v" + apiVersion_ + "/" + std::string(resource);
}

std::string Client::sessionId() const {
  return sessionId_;
}

User Client::user() const {
  return user_;
}

std::string Client::clientId() const {
  return clientId_;
}

std::string Client::apiVersion() const {
  return apiVersion_;
}

std::string Client::baseUrl() const {
  return baseUrl_;
}

std::string Client::instanceUrl() const {
  return instanceUrl_;
}

std::optional<ApiUsage> parseApiUsage(std::string_view headerValue) {
  constexpr std::string_view kItem = "api-usage=";
  // Only the first `api-usage` item counts. In "foo=1, api-usage=18/15000", "foo=1" is skipped and
  // {18, 15000} is returned. A malformed `api-usage` item gives nullopt without looking further.
  while (!headerValue.empty()) {
    const std::size_t comma = headerValue.find(',');
    std::string_view item = headerValue.substr(0, comma);
    // Without a comma the rest is emptied, so the loop ends after this item.
    headerValue =
        comma == std::string_view::npos ? std::string_view() : headerValue.substr(comma + 1);
    // Only spaces are trimmed; an item padded with a tab does not match `kItem`.
    while (item.starts_with(' '))
      item.remove_prefix(1);
    while (item.ends_with(' '))
      item.remove_suffix(1);
    if (!item.starts_with(kItem))
      continue;
    item.remove_prefix(kItem.size());
    const std::size_t slash = item.find('/');
    if (slash == std::string_view::npos)
      return std::nullopt;
    const std::optional<std::int64_t> used =
        platform::wholeNumber<std::int64_t>(item.substr(0, slash));
    const std::optional<std::int64_t> limit =
        platform::wholeNumber<std::int64_t>(item.substr(slash + 1));
    // A limit of 0 or below, or either number unreadable, makes the item unusable; a used count of
    // 0 is accepted.
    if (!used || !limit || *limit <= 0)
      return std::nullopt;
    return ApiUsage{*used, *limit};
  }
  return std::nullopt;
}

Result<std::string> parseHost(std::string_view input) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(input);
  if (!parts)
    return Error(ErrorKind::Invalid, "Failed to parse URL input");
  return parts->scheme + "://" + parts->host;
}

Result<std::string> instanceUrlOfLogin(std::string_view address, std::string_view loginUrl) {
  // Https is checked first, so an http instance is refused even on a Salesforce host.
  if (!platform::isHttpsUrl(address))
    return Error(ErrorKind::Refused, "the login names an instance that is not https: '" +
                                         platform::schemeAndHost(address) + "'");
  const std::string host = hostName(platform::parseUrl(address)->host);
  const std::optional<platform::UrlParts> login = platform::parseUrl(loginUrl);
  if (!isSalesforceHost(host) && (!login || host != hostName(login->host)))
    return Error(ErrorKind::Refused, "the login names an instance outside Salesforce: '" +
                                         platform::schemeAndHost(address) + "'");
  // The accepted address is reduced to scheme and host, so every later URL is built on that base.
  return parseHost(address);
}

} // namespace tallowmarsh
