/*
 * Answers requests addressed to the simulated Sophos Central, Salesforce and Teams hosts from one
 * Scenario. handle first applies the Sophos rate limit, then routes by host: the identity host
 * issues bearer tokens that useToken counts on later calls, the global and per-tenant hosts serve
 * paged lists, Salesforce paths go to the OAuth handler or the org, and Teams hosts to the webhook
 * handler. The lists share two paging styles: page numbers with a pages block (page) and opaque
 * keys made by pageKey (keyedPage). Token counts and the rate window live here, each under its own
 * mutex.
 */
#include "sandbox/services.hpp"

#include <algorithm>
#include <chrono>
#include <regex>

#include "sandbox/encoding.hpp"

namespace sandbox {
namespace {

// These two hosts are fixed; tenant hosts come from each tenant's apiHost.
constexpr std::string_view kIdentityHost = "id.sophos.com";
constexpr std::string_view kGlobalHost = "api.central.sophos.com";

Reply json(int status, const Json& body) {
  return Reply{status, toJson(body), "application/json"};
}

/// Sophos Central's error body for the data APIs.
Reply sophosError(int status, std::string_view error, std::string_view message) {
  // Each error carries two fresh tracking ids, so repeated errors differ in those fields.
  return json(status, {{"error", error},
                       {"correlationId", randomTrackingId()},
                       {"requestId", randomTrackingId()},
                       {"createdAt", "2024-03-05T07:09:00.000Z"},
                       {"message", message}});
}

// The identity service's errors use errorCode and trackingId, unlike the data APIs' shape above.
Reply identityError(int status, std::string_view code, std::string_view message) {
  return json(status,
              {{"errorCode", code}, {"message", message}, {"trackingId", randomTrackingId()}});
}

std::optional<int> integerParameter(const ServiceRequest& request, const std::string& name,
                                    int fallback) {
  // A missing parameter yields the fallback; a present one must be one to six plain digits, so
  // "-1", "+5", "1e3" or an empty value give nullopt, which callers turn into 400. "0" passes here
  // and is refused by the callers' lower bound.
  auto it = request.query.find(name);
  if (it == request.query.end())
    return fallback;
  static const std::regex digits(R"(\d{1,6})");
  if (!std::regex_match(it->second, digits))
    return std::nullopt;
  return std::stoi(it->second);
}

/// The items of one page: those of the list, or for a hostile list beyond its end,
/// the last real page's items again when the rule says so.
Json pageItems(const std::vector<const Json*>& items, std::size_t first, std::size_t size,
               const PagingRule* hostile) {
  // With 7 items and page size 3, a page past the end restarts at (7 - 1) / 3 * 3 = 6, the last
  // real page holding only the seventh item. Without repeatItems, or on an empty list, such pages
  // are empty.
  if (first >= items.size() && hostile != nullptr && hostile->repeatItems && !items.empty())
    first = (items.size() - 1) / size * size;
  Json slice = Json::array();
  for (std::size_t i = first; i < items.size() && i < first + size; ++i)
    slice.push_back(*items[i]);
  return slice;
}

// The pointers refer into the scenario's vectors, which stay unchanged while requests are served.
std::vector<const Json*> addresses(const std::vector<Json>& items) {
  std::vector<const Json*> out;
  out.reserve(items.size());
  for (const Json& item : items)
    out.push_back(&item);
  return out;
}

/// One page of a Sophos list: {"items":[...],"pages":{...}}; a hostile rule claims its
/// own total, written as given (it may exceed what a double holds).
Reply page(const ServiceRequest& request, const std::vector<const Json*>& items, int maxSize,
           const PagingRule* hostile) {
  // page and pageSize default to 1 and 50; maxSize is set per list (100 tenants or firewalls, 500
  // endpoints, 1000 billing lines).
  std::optional<int> pageNumber = integerParameter(request, "page", 1);
  std::optional<int> size = integerParameter(request, "pageSize", 50);
  if (!pageNumber || !size || *pageNumber < 1 || *size < 1 || *size > maxSize)
    return sophosError(400, "badRequest", "Invalid page or pageSize");
  auto pageSize = static_cast<std::size_t>(*size);
  std::size_t first = static_cast<std::size_t>(*pageNumber - 1) * pageSize;
  // A ceiling division: 7 items by 3 gives (7 + 2) / 3 = 3 pages, and an empty list still counts
  // one page.
  std::size_t totalPages = std::max<std::size_t>(1, (items.size() + pageSize - 1) / pageSize);
  // The pages block is built as text so a hostile total is written exactly as its digits. total
  // and items appear only for a hostile rule or pageTotal=true.
  std::string pages;
  pages.append(R"({"current":)").append(std::to_string(*pageNumber));
  pages.append(R"(,"size":)").append(std::to_string(*size));
  if (hostile != nullptr)
    pages.append(R"(,"total":)").append(hostile->pagesTotal);
  else if (request.parameter("pageTotal") == "true")
    pages.append(R"(,"total":)").append(std::to_string(totalPages));
  if (hostile != nullptr || request.parameter("pageTotal") == "true")
    pages.append(R"(,"items":)").append(std::to_string(items.size()));
  pages.append(R"(,"maxSize":)").append(std::to_string(maxSize)).append("}");
  std::string body = R"({"items":)";
  body.append(toJson(pageItems(items, first, pageSize, hostile)));
  body.append(R"(,"pages":)").append(pages).append("}");
  return Reply(200, std::move(body), "application/json");
}

// A linear scan over the keys of offsets 0 to items - 1, so a key for an offset at or past the
// end, or any key on an empty list, is not found.
std::optional<std::size_t> keyOffset(const std::string& key, std::size_t items) {
  for (std::size_t offset = 0; offset < items; ++offset)
    if (pageKey(offset) == key)
      return offset;
  return std::nullopt;
}

/// One page of a Sophos list paged by key, as the endpoint and billing usage APIs serve
/// them: `pageFromKey` (absent: the first page) and `pageSize`, `page` ignored; the pages
/// block names the next page's key, none on the last page.
Reply keyedPage(const ServiceRequest& request, const std::vector<Json>& items, int maxSize) {
  std::optional<int> size = integerParameter(request, "pageSize", 50);
  if (!size || *size < 1 || *size > maxSize)
    return sophosError(400, "badRequest", "Invalid pageSize");
  // An empty pageFromKey counts as absent and starts at the first item.
  const std::string fromKey = request.parameter("pageFromKey");
  std::size_t first = 0;
  if (!fromKey.empty()) {
    const std::optional<std::size_t> offset = keyOffset(fromKey, items.size());
    if (!offset)
      return sophosError(400, "badRequest", "Invalid pageFromKey");
    first = *offset;
  }
  const auto pageSize = static_cast<std::size_t>(*size);
  Json slice = Json::array();
  for (std::size_t i = first; i < items.size() && i < first + pageSize; ++i)
    slice.push_back(items[i]);
  Json pages = Json::object();
  if (!fromKey.empty())
    pages["fromKey"] = fromKey;
  // 7 items, size 3, no key: items 0 to 2 and nextKey for offset 3; from that key items 3 to 5 and
  // nextKey for 6; from pageKey(6) the last item alone with no nextKey, which marks the last page.
  if (first + pageSize < items.size())
    pages["nextKey"] = pageKey(first + pageSize);
  pages["size"] = slice.size();
  if (request.parameter("pageTotal") == "true") {
    // The same ceiling as page: 7 items by 3 gives a total of 3.
    pages["total"] = std::max<std::size_t>(1, (items.size() + pageSize - 1) / pageSize);
    pages["items"] = items.size();
  }
  pages["maxSize"] = maxSize;
  return json(200, {{"items", std::move(slice)}, {"pages", std::move(pages)}});
}

} // namespace

// The key is a fixed prefix followed by base64 of a JSON object holding the offset; keyOffset
// accepts only keys produced here.
std::string pageKey(std::size_t offset) {
  return "pk+/" + base64Encode("{\"offset\":" + std::to_string(offset) + "}");
}

// The org gets statePath along with the Salesforce account; OAuth and Teams handlers get their
// parts of the scenario.
Services::Services(const Scenario& scenario, std::string statePath)
    : scenario_(scenario), org_(scenario.salesforce, std::move(statePath)),
      oauth_(scenario.salesforce), teams_(scenario.teams) {}

// Tenant hosts are added once each and only when not already listed; the fixed, Salesforce, Teams
// and foreign hosts go in as given.
std::vector<std::string> Services::hosts() const {
  std::vector<std::string> hosts{std::string(kIdentityHost), std::string(kGlobalHost),
                                 scenario_.salesforce.loginHost, scenario_.salesforce.instanceHost};
  for (std::string& host : teams_.hosts())
    hosts.push_back(std::move(host));
  for (const std::string& host : scenario_.foreignHosts)
    hosts.push_back(host);
  for (const ScenarioTenant& tenant : scenario_.sophos.tenants) {
    std::string host = hostOfUrl(tenant.apiHost);
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.push_back(host);
  }
  return hosts;
}

// The list is rebuilt on each call.
bool Services::knows(std::string_view host) const {
  std::vector<std::string> all = hosts();
  return std::find(all.begin(), all.end(), host) != all.end();
}

// A sliding one-second window shared by every host ending in sophos.com, the identity host
// included. With a limit of 2, requests at 0 s and 0.3 s pass, one at 0.5 s is refused and not
// recorded, and one at 1.0 s finds the first entry a full second old, drops it and passes.
bool Services::overRateLimit(const ServiceRequest& request) {
  const int limit = scenario_.sophos.rateLimit;
  if (limit <= 0 || !request.host.ends_with("sophos.com"))
    return false;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(rateMutex_);
  while (!recentSophosRequests_.empty() &&
         now - recentSophosRequests_.front() >= std::chrono::seconds(1))
    recentSophosRequests_.pop_front();
  if (recentSophosRequests_.size() >= static_cast<std::size_t>(limit))
    return true;
  recentSophosRequests_.push_back(now);
  return false;
}

Reply Services::handle(const ServiceRequest& request) {
  const std::string& host = request.host;
  // The limit is checked before routing, so a limited request gets the data API's 429 shape
  // whatever its path.
  if (overRateLimit(request)) {
    Reply refused = sophosError(429, "tooManyRequests", "Rate limit exceeded");
    refused.headers.emplace_back("Retry-After", "1");
    return refused;
  }
  // Routing stops at the first match, so a tenant host that equals a fixed, Salesforce, Teams or
  // foreign host is served by that one instead.
  if (host == kIdentityHost)
    return identity(request);
  if (host == kGlobalHost)
    return globalApi(request);
  if (host == scenario_.salesforce.loginHost || host == scenario_.salesforce.instanceHost)
    return salesforceApi(request);
  if (teams_.serves(host))
    return teams_.handle(request);
  if (std::find(scenario_.foreignHosts.begin(), scenario_.foreignHosts.end(), host) !=
      scenario_.foreignHosts.end())
    return Reply(200, "{}", "application/json");
  for (const ScenarioTenant& tenant : scenario_.sophos.tenants)
    if (hostOfUrl(tenant.apiHost) == host)
      return tenantApi(request);
  // A host no service claims gets 421.
  return Reply{421, "Misdirected Request", "text/plain"};
}

Reply Services::identity(const ServiceRequest& request) {
  // The checks run in a fixed order, and the first that fails decides the answer: path, method,
  // content type, grant type, scope, client id, then secret.
  if (request.path != "/api/v2/oauth2/token")
    return sophosError(404, "notFound", "Not found");
  if (request.method != "POST")
    return sophosError(405, "methodNotAllowed", "Method not allowed");
  if (!request.header("Content-Type").starts_with("application/x-www-form-urlencoded"))
    return identityError(400, "oauth.invalid_request", "Unsupported content type");
  std::map<std::string, std::string> form = parseForm(request.body);
  if (form["grant_type"] != "client_credentials")
    return identityError(400, "oauth.unsupported_grant_type", "Unsupported grant type");
  if (form["scope"] != "token")
    return identityError(400, "oauth.invalid_scope", "Invalid scope");
  if (form["client_id"] != scenario_.sophos.clientId)
    return identityError(401, "oauth.client_app_does_not_exist",
                         "Client application does not exist");
  if (form["client_secret"] != scenario_.sophos.clientSecret)
    return identityError(401, "oauth.invalid_client_secret", "Invalid client secret");
  // Each new token starts with zero calls counted.
  std::string token = "eyJ" + randomText(200);
  {
    std::lock_guard lock(tokenMutex_);
    tokenCalls_[token] = 0;
  }
  // expires_in is advertised, but useToken limits a token by its call count alone, not by time.
  return json(200, {{"access_token", token},
                    {"errorCode", "success"},
                    {"expires_in", 3600},
                    {"message", "OK"},
                    {"refresh_token", randomText(32)},
                    {"token_type", "bearer"},
                    {"trackingId", randomTrackingId()}});
}

// A missing or non-Bearer header and an unknown token all fail. With a limit of 2 the first two
// calls pass and every later one fails; with no limit the count is not advanced.
bool Services::useToken(const ServiceRequest& request) {
  std::string authorization = request.header("Authorization");
  if (!authorization.starts_with("Bearer "))
    return false;
  std::lock_guard lock(tokenMutex_);
  auto token = tokenCalls_.find(authorization.substr(7));
  if (token == tokenCalls_.end())
    return false;
  int limit = scenario_.sophos.tokenExpiresAfterCalls;
  return limit <= 0 || ++token->second <= limit;
}

// The first rule whose path prefixes the request path wins, so rule order matters where prefixes
// overlap.
const PagingRule* Services::pagingRule(const ServiceRequest& request) const {
  for (const PagingRule& rule : scenario_.sophos.hostilePaging)
    if (request.path.starts_with(rule.path))
      return &rule;
  return nullptr;
}

const ScenarioTenant* Services::tenant(std::string_view id) const {
  for (const ScenarioTenant& tenant : scenario_.sophos.tenants)
    if (tenant.id == id)
      return &tenant;
  return nullptr;
}

Reply Services::globalApi(const ServiceRequest& request) {
  if (request.method != "GET")
    return sophosError(405, "methodNotAllowed", "Method not allowed");
  // Method and token are checked before the path, so a bad token on an unknown path gets 401, not
  // 404.
  if (!useToken(request))
    return sophosError(401, "unauthorized", "Authentication failed");
  // whoami needs a valid token but no X-Partner-ID header.
  if (request.path == "/whoami/v1")
    return json(200, {{"id", scenario_.sophos.partnerId},
                      {"idType", "partner"},
                      {"apiHosts", {{"global", "https://api.central.sophos.com"}}}});
  if (!request.path.starts_with("/partner/v1/"))
    return sophosError(404, "notFound", "Not found");
  if (request.header("X-Partner-ID") != scenario_.sophos.partnerId)
    return sophosError(403, "forbidden", "Access denied for the requested partner");
  if (request.path == "/partner/v1/tenants") {
    std::vector<const Json*> items;
    for (const ScenarioTenant& tenant : scenario_.sophos.tenants)
      items.push_back(&tenant.item);
    return page(request, items, 100, pagingRule(request));
  }
  // One or two month digits pass the pattern; the range 1 to 12 is checked below.
  static const std::regex billing(R"(/partner/v1/billing/usage/(\d{4})/(\d{1,2}))");
  std::smatch m;
  if (std::regex_match(request.path, m, billing)) {
    int month = std::stoi(m[2]);
    if (month < 1 || month > 12)
      return sophosError(400, "badRequest", "Invalid month");
    auto account = request.query.find("accountId");
    const ScenarioTenant* t = account == request.query.end() ? nullptr : tenant(account->second);
    if (t == nullptr)
      return sophosError(400, "badRequest", "Unknown accountId");
    const auto& unpublished = scenario_.sophos.unpublishedBillingMonths;
    // The month is rebuilt without leading zeros, "2026/02" as "2026/2", the form billingMonth
    // stores.
    if (std::find(unpublished.begin(), unpublished.end(),
                  m[1].str() + "/" + std::to_string(month)) != unpublished.end())
      return sophosError(404, "notFound", "No data for requested year or month");
    // A hostile rule switches billing lines to number paging, since only page writes a claimed
    // total.
    if (const PagingRule* hostile = pagingRule(request))
      return page(request, addresses(t->billing), 1000, hostile);
    return keyedPage(request, t->billing, 1000);
  }
  return sophosError(404, "notFound", "Not found");
}

Reply Services::tenantApi(const ServiceRequest& request) {
  if (request.method != "GET")
    return sophosError(405, "methodNotAllowed", "Method not allowed");
  if (!useToken(request))
    return sophosError(401, "unauthorized", "Authentication failed");
  const ScenarioTenant* t = tenant(request.header("X-Tenant-ID"));
  if (t == nullptr)
    return sophosError(403, "forbidden", "Access denied for the requested tenant");
  // A known tenant asked for on another region's host is refused, so callers must use each
  // tenant's own apiHost.
  if (hostOfUrl(t->apiHost) != request.host)
    return sophosError(400, "badRequest", "The tenant is not hosted in this data region");
  if (request.path == "/endpoint/v1/endpoints") {
    // Endpoints are number-paged when a hostile rule matches or the scenario sets endpointPaging
    // to "number"; otherwise by key.
    if (const PagingRule* hostile = pagingRule(request);
        hostile != nullptr || scenario_.sophos.endpointsPagedByNumber)
      return page(request, addresses(t->endpoints), 500, hostile);
    return keyedPage(request, t->endpoints, 500);
  }
  if (request.path == "/firewall/v1/firewalls")
    return page(request, addresses(t->firewalls), 100, pagingRule(request));
  return sophosError(404, "notFound", "Not found");
}

Reply Services::salesforceApi(const ServiceRequest& request) {
  static const std::regex soap(R"(/services/Soap/u/([^/]+))");
  static const std::regex data(R"(/services/data/v(\d{2}\.0)/(.*))");
  std::smatch m;
  // The OAuth token path answers on both the login and the instance host.
  if (request.path == "/services/oauth2/token")
    return oauth_.handle(request, org_);
  // The SOAP login accepts any version segment in its path and only POST.
  if (std::regex_match(request.path, m, soap)) {
    if (request.method != "POST")
      return Reply{405, "", "text/plain"};
    return org_.login(m[1].str(), request.body);
  }
  if (!std::regex_match(request.path, m, data))
    return notFound();
  // The data API serves only on the instance host and only with a session the org accepts.
  if (request.host != scenario_.salesforce.instanceHost ||
      !org_.useSession(request.header("Authorization")))
    return invalidSession();
  // The limit header is added after dataApi, so every data API answer, errors included, counts a
  // call; requests refused above for host or session are not counted.
  Reply reply = dataApi(request, m[1].str(), m[2].str());
  reply.headers.emplace_back("Sforce-Limit-Info", org_.countApiCall());
  return reply;
}

Reply Services::dataApi(const ServiceRequest& request, const std::string& version,
                        const std::string& rest) {
  static const std::regex sobject(R"(sobjects/(\w+)/?)");
  static const std::regex sobjectId(R"(sobjects/(\w+)/(\w+))");
  static const std::regex queryMore(R"(query/([\w-]+))");
  // Only POST and PATCH need a JSON content type; other methods are not checked.
  bool writes = request.method == "POST" || request.method == "PATCH";
  if (writes && !request.header("Content-Type").starts_with("application/json"))
    return salesforceError(415, "UNSUPPORTED_MEDIA_TYPE",
                           "MediaType of '" + request.header("Content-Type") +
                               "' is not supported by this resource");
  std::smatch r;
  // Routes are tried in order, query, queryMore, collections, create, then a record by id, and the
  // first match wins.
  if (rest == "query" && request.method == "GET") {
    auto q = request.query.find("q");
    if (q == request.query.end())
      return salesforceError(400, "MALFORMED_QUERY", "A query string has to be specified");
    return org_.query(version, q->second);
  }
  if (std::regex_match(rest, r, queryMore) && request.method == "GET")
    return org_.queryMore(version, r[1].str());
  if (rest.starts_with("composite/sobjects"))
    return collections(request, version, rest);
  if (std::regex_match(rest, r, sobject) && request.method == "POST")
    return org_.create(r[1].str(), request.body);
  // Methods other than PATCH and GET on a record path fall through to notFound.
  if (std::regex_match(rest, r, sobjectId)) {
    if (request.method == "PATCH")
      return org_.update(r[1].str(), r[2].str(), request.body);
    if (request.method == "GET")
      return org_.read(version, r[1].str(), r[2].str());
  }
  return notFound();
}

Reply Services::collections(const ServiceRequest& request, const std::string& version,
                            const std::string& rest) {
  static const std::regex ofType(R"(composite/sobjects/(\w+))");
  // The version comes from a two-digit ".0" pattern, so stod always parses it; below 42.0
  // collections answer 404.
  if (std::stod(version) < 42.0)
    return notFound();
  std::smatch m;
  // POST and PATCH on the bare path create and update lists of records; GET on a type's path
  // retrieves the records named in ids with the fields asked for.
  if (rest == "composite/sobjects" && request.method == "POST")
    return org_.createCollection(request.body);
  if (rest == "composite/sobjects" && request.method == "PATCH")
    return org_.updateCollection(request.body);
  if (std::regex_match(rest, m, ofType) && request.method == "GET")
    return org_.retrieveCollection(version, m[1].str(), request.parameter("ids"),
                                   request.parameter("fields"));
  return notFound();
}

} // namespace sandbox
