/*
 * Holds one Salesforce session: a SOAP password login fills the session ID, the instance host and
 * the user, and queries and REST requests then read them. All session state sits behind one shared
 * mutex: LoginPassword and setUseToolingAPI take it exclusively, while Query, makeURL and the
 * getters take it shared and return copies. Query builds its URL under the lock, then sends
 * through httpRequest and turns each decoded record into an SObject that points back at this
 * Client. LoginPassword must succeed before Query or httpRequest can authenticate, because an
 * empty session ID makes Query fail at once with ErrAuthentication.
 */
#include "tallowmarsh/force.hpp"

#include <algorithm>
#include <mutex>

#include "platform/http.hpp"
#include "platform/json_read.hpp"
#include "platform/url.hpp"
#include "platform/xml.hpp"
#include "run_log.hpp"
#include "tallowmarsh/json_values.hpp"

namespace tallowmarsh {

namespace {

// Prefix of every diagnostic line that this file writes.
constexpr std::string_view tag = "[tallowmarsh]";

// The five replacements of XML text escaping, in one left-to-right pass.
std::string escapeXml(std::string_view text) {
  // The reserve covers only the unescaped length, and each escaped character grows the string past
  // it; for example "a<b&c" (5 bytes) becomes "a&lt;b&amp;c" (12 bytes).
  std::string escaped;
  escaped.reserve(text.size());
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
  // The token is escaped separately and appended straight after the password inside the one
  // password element, so "pw" plus token "T1" is sent as "pwT1".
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

// The body of a query response; records are decoded as any values and checked after.
struct QueryWire {
  std::int64_t TotalSize = 0;
  bool Done = false;
  std::string NextRecordsURL;
  // Records stay as untyped JSON nodes so that Query can check each one and name its index in the
  // error.
  std::vector<platform::json::Node> Records;

  // Built once and shared by every decode; it maps each wire key to the member it fills.
  static const platform::json::Fields<QueryWire>& jsonFields() {
    static const platform::json::Fields<QueryWire> fields{
        {"totalSize", &QueryWire::TotalSize},
        {"done", &QueryWire::Done},
        {"nextRecordsUrl", &QueryWire::NextRecordsURL},
        {"records", &QueryWire::Records},
    };
    return fields;
  }
};

} // namespace

Client::Client(Passkey, std::string url, std::string clientID, std::string apiVersion)
    : clientID_(std::move(clientID)), apiVersion_(std::move(apiVersion)), baseURL_(std::move(url)) {
  if (baseURL_.ends_with('/'))
    baseURL_.pop_back();
  // "v52.0" and "52.0" name the same version; every URL adds its own "v".
  if (apiVersion_.starts_with('v'))
    apiVersion_.erase(0, 1);
}

std::shared_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion) {
  return std::make_shared<Client>(Client::Passkey{}, std::move(url), std::move(clientID),
                                  std::move(apiVersion));
}

std::optional<Error> Client::LoginPassword(std::string_view username, std::string_view password,
                                           std::string_view token) {
  platform::Request request;
  request.method = "POST";
  request.url = baseURL() + "/services/Soap/u/" + apiVersion();
  request.body = loginBody(clientID(), username, password, token);
  // Only a URL that does not parse stops the request here; one without scheme or host
  // is refused by the transport when it is sent.
  if (const auto problem = platform::requestError(request);
      problem && !platform::parseUrl(request.url)) {
    flb::plainLine(tag, "error occurred creating request,", *problem);
    return Error(*problem);
  }
  request.setHeader("Content-Type", "text/xml");
  request.setHeader("Charset", "UTF-8");
  request.setHeader("Soapaction", "login");

  const platform::Response response = platform::transport().send(request);
  if (!response.answered()) {
    flb::plainLine(tag, "error occurred submitting request,", response.error);
    return Error(response.error);
  }
  if (response.status != 200) {
    flb::plainLine(tag, "request failed,", response.status);
    flb::plainLine(tag, "Failed resp.body: ", response.body);
    return Error(ParseSalesforceError(response.status, response.body));
  }
  // A body that broke off is only logged, and parsing goes on with the bytes that were read.
  if (response.outcome == platform::Response::Outcome::BrokenBody) {
    flb::plainLine(tag, "error occurred reading response data,", response.error);
  }

  // parse yields either a document or an error text, and the error text is returned as is.
  auto parsed = platform::XmlDocument::parse(response.body);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    flb::plainLine(tag, "error occurred parsing login response,", *problem);
    return Error(*problem);
  }
  const auto& document = std::get<platform::XmlDocument>(parsed);
  if (document.rootName() != "Envelope") {
    const std::string problem =
        "expected element type <Envelope> but have <" + document.rootName() + ">";
    flb::plainLine(tag, "error occurred parsing login response,", problem);
    return Error(problem);
  }
  // Both helpers read text under the fixed path of the login result, and userInfoText goes one
  // level deeper into userInfo.
  const auto resultText = [&](std::string_view name) {
    return document.textAt({"Body", "loginResponse", "result", name});
  };
  const auto userInfoText = [&](std::string_view name) {
    return document.textAt({"Body", "loginResponse", "result", "userInfo", name});
  };
  const User user{resultText("userId"), userInfoText("userName"), userInfoText("userFullName"),
                  userInfoText("userEmail")};
  const std::string instanceURL = parseHost(resultText("serverUrl"));
  {
    // The three fields are set under one exclusive lock, so a concurrent Query sees either the old
    // session or the new one, never a mix of the two.
    std::unique_lock lock(mutex_);
    sessionID_ = resultText("sessionId");
    instanceURL_ = instanceURL;
    user_ = user;
  }
  flb::plainLine(tag, "User", user.name, "authenticated.");
  return std::nullopt;
}

// shared_from_this needs a shared owner, which the Passkey guarantees by letting only NewClient
// construct a Client.
tallowmarsh::SObject Client::SObject(std::optional<std::string_view> typeName) {
  tallowmarsh::SObject record(std::make_shared<ValueMap>());
  record.setClient(shared_from_this());
  if (typeName)
    record.setType(*typeName);
  return record;
}

Result<QueryResult> Client::Query(std::string_view q) {
  std::string url;
  {
    // The URL is built under the shared lock and the lock is released before sending, so a slow
    // request never blocks a login.
    std::shared_lock lock(mutex_);
    if (sessionID_.empty())
      return ErrAuthentication;
    // A path like nextRecordsUrl is appended as it stands, so the next batch uses the version and
    // API embedded in that path, not apiVersion_ or the tooling flag.
    if (q.starts_with("/services/data")) {
      url = instanceURL_ + std::string(q);
    } else {
      // For example "SELECT Id FROM Account" on version "52.0" becomes instanceURL_ +
      // "/services/data/v52.0/query?q=" + the escaped query, with "/tooling" inserted before
      // "/query" when the tooling flag is on.
      url = instanceURL_ + "/services/data/v" + apiVersion_ +
            (useToolingAPI_ ? "/tooling/query?q=" : "/query?q=") + platform::queryEscape(q);
    }
  }
  RequestResult response = httpRequest("GET", url);
  if (response.error) {
    flb::plainLine(tag, "HTTP GET request failed:", url);
    return *response.error;
  }

  QueryWire wire;
  const platform::json::DecodeResult decoded = platform::json::decode(response.body, wire);
  if (!decoded.ok())
    return Error(decoded.error);
  QueryResult result{wire.TotalSize, wire.Done, std::move(wire.NextRecordsURL), {}};
  result.Records.reserve(wire.Records.size());
  // A single shared pointer is taken once and copied into each record.
  const std::shared_ptr<Client> self = shared_from_this();
  for (std::size_t i = 0; i < wire.Records.size(); ++i) {
    const platform::json::Node& node = wire.Records[i];
    auto fields = std::make_shared<ValueMap>();
    // An object becomes the record's fields, and a JSON null gives a record with an empty map.
    if (const auto* object = std::get_if<platform::json::Node::Object>(&node.value)) {
      *fields = mapFromObject(*object);
    } else if (!node.isNull()) {
      // Any other kind stops the whole batch; a string at index 2 gives "json: cannot decode
      // string into field "records[2]" of type record".
      return Error(std::string("json: cannot decode ") + jsonKindName(node) +
                   " into field \"records[" + std::to_string(i) + "]\" of type record");
    }
    tallowmarsh::SObject record(std::move(fields));
    record.setClient(self);
    result.Records.push_back(std::move(record));
  }
  return result;
}

RequestResult Client::httpRequest(std::string_view method, std::string_view url,
                                  std::optional<std::string> body) {
  platform::Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.body = std::move(body);
  // sessionID() takes its own shared lock, so this must not run while the caller holds mutex_.
  request.setHeader("Authorization", "Bearer " + sessionID());
  request.setHeader("Content-Type", "application/json");

  platform::Response response = platform::transport().send(request);
  if (!response.answered())
    return {{}, Error(response.error)};
  // On success the body is moved out. A body that broke off comes back as the bytes read together
  // with the error, so callers have to check error even when body is not empty.
  if (response.isSuccess()) {
    if (response.outcome == platform::Response::Outcome::BrokenBody) {
      return {std::move(response.body), Error(response.error)};
    }
    return {std::move(response.body), std::nullopt};
  }
  flb::plainLine(tag, "request failed,", response.status);
  // The error is parsed from the body before the body is logged. No body is returned on a refusal,
  // only the error.
  Error refusal(ParseSalesforceError(response.status, response.body));
  flb::plainLine(tag, "Failed resp.body: ", response.body);
  return {{}, std::move(refusal)};
}

// For example "sobjects/Account/001" becomes instanceURL_ +
// "/services/data/v52.0/sobjects/Account/001".
std::string Client::makeURL(std::string_view req) const {
  std::shared_lock lock(mutex_);
  return instanceURL_ + "/services/data/v" + apiVersion_ + "/" + std::string(req);
}

// Each getter returns a copy made under the shared lock, so no caller holds a reference into the
// guarded state.
std::string Client::sessionID() const {
  std::shared_lock lock(mutex_);
  return sessionID_;
}

User Client::user() const {
  std::shared_lock lock(mutex_);
  return user_;
}

std::string Client::clientID() const {
  std::shared_lock lock(mutex_);
  return clientID_;
}

std::string Client::apiVersion() const {
  std::shared_lock lock(mutex_);
  return apiVersion_;
}

std::string Client::baseURL() const {
  std::shared_lock lock(mutex_);
  return baseURL_;
}

std::string Client::instanceURL() const {
  std::shared_lock lock(mutex_);
  return instanceURL_;
}

bool Client::useToolingAPI() const {
  std::shared_lock lock(mutex_);
  return useToolingAPI_;
}

// This takes effect on the next Query that builds its URL from a query string.
void Client::setUseToolingAPI(bool on) {
  std::unique_lock lock(mutex_);
  useToolingAPI_ = on;
}

// The failure text is returned in the same string as a URL, and LoginPassword stores whatever this
// returns as the instance URL.
std::string parseHost(std::string_view input) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(input);
  if (!parts)
    return "Failed to parse URL input";
  return parts->scheme + "://" + parts->host;
}

} // namespace tallowmarsh
