/*
 * Turns scenario JSON into the Scenario structs the sandbox serves from, checking shapes as it
 * goes and throwing std::runtime_error on a wrong one. parseScenario walks the root section by
 * section (Sophos, Salesforce, Teams, faults) and hands each list entry to a reader such as
 * readTenant, readFault, readPagingRule or readRefusal. A member the scenario leaves out takes the
 * default written in the struct or the fallback passed to the member helper. loadScenario reads a
 * file whole and passes its text to parseScenario; Fault::appliesToMatch and hostOfUrl are small
 * helpers used while serving.
 */
#include "sandbox/scenario.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sandbox {
namespace {

// A missing or null member reads as one shared empty array, so callers can loop without checks;
// any other non-array value is an error.
const Json& arrayMember(const Json& node, std::string_view key) {
  static const Json empty = Json::array();
  auto member = node.find(key);
  if (member == node.end() || member->is_null())
    return empty;
  if (!member->is_array())
    throw std::runtime_error("scenario: '" + std::string(key) + "' must be an array");
  return *member;
}

// Unlike arrayMember, null is not accepted as empty: only a missing key gives the shared empty
// object, and a null member throws.
const Json& objectMember(const Json& node, std::string_view key) {
  static const Json empty = Json::object();
  auto member = node.find(key);
  if (member == node.end())
    return empty;
  if (!member->is_object())
    throw std::runtime_error("scenario: '" + std::string(key) + "' must be an object");
  return *member;
}

// Only a JSON true counts; a missing key, false, 1 or the string "true" all give false.
bool boolMember(const Json& node, std::string_view key) {
  auto member = node.find(key);
  return member != node.end() && *member == true;
}

Json generatedEndpoint(const std::string& tenantId, int n, bool isServer) {
  return {{"id", tenantId.substr(0, 8) + "-ep-" + std::to_string(n)},
          {"type", isServer ? "server" : "computer"},
          {"tenant", {{"id", tenantId}}},
          {"hostname", (isServer ? "SRV-" : "PC-") + std::to_string(n)},
          {"health", {{"overall", "good"}}},
          {"os",
           {{"isServer", isServer},
            {"platform", "windows"},
            {"name", isServer ? "Windows Server 2022 Standard" : "Windows 11 Pro"},
            {"majorVersion", 10},
            {"minorVersion", 0},
            {"build", isServer ? 20348 : 22631}}},
          {"ipv4Addresses", Json::array({"10.0.0." + std::to_string(n % 250 + 1)})},
          {"tamperProtectionEnabled", true},
          {"lastSeenAt", "2024-03-01T08:00:00.000Z"}};
}

/// Endpoints are given as full objects, or as counts {"servers": n, "workstations": m}.
std::vector<Json> readEndpoints(const Json& tenant, const std::string& tenantId) {
  // A missing or null member means no endpoints; an array is copied as given, object by object.
  auto endpoints = tenant.find("endpoints");
  if (endpoints == tenant.end() || endpoints->is_null())
    return {};
  if (endpoints->is_array())
    return {endpoints->begin(), endpoints->end()};
  // For counts, servers come first: {"servers": 2, "workstations": 3} gives endpoints 1 and 2 as
  // servers and 3 to 5 as computers, numbered from 1.
  std::vector<Json> generated;
  int servers = static_cast<int>(numberMember(*endpoints, "servers"));
  int workstations = static_cast<int>(numberMember(*endpoints, "workstations"));
  for (int i = 0; i < servers + workstations; ++i)
    generated.push_back(generatedEndpoint(tenantId, i + 1, i < servers));
  return generated;
}

/// An object of a list of the tenant, with what the tenant adds when the scenario
/// leaves it out.
Json withDefaults(Json served, const Json& defaults) {
  // Keys already in the served object win and defaults fill only the missing ones, so a firewall
  // that names its own tenant keeps it.
  if (!served.is_object())
    throw std::runtime_error("scenario: a tenant's firewalls and billing lines must be objects");
  for (const auto& [key, value] : defaults.items())
    if (!served.contains(key))
      served[key] = value;
  return served;
}

ScenarioTenant readTenant(const Json& node, const std::string& partnerId) {
  if (!node.is_object())
    throw std::runtime_error("scenario: a tenant must be an object");
  ScenarioTenant tenant;
  tenant.id = textMember(node, "id");
  tenant.apiHost = textMember(node, "apiHost");
  tenant.item = Json::object();
  // The item takes every member except the three lists, which are kept apart and served by their
  // own routes; id and apiHost stay in the item as well.
  for (const auto& [key, value] : node.items())
    if (key != "endpoints" && key != "firewalls" && key != "billing")
      tenant.item[key] = value;
  // Partner and status are added only when absent, the partner taken from the account's partnerId;
  // a status the scenario gives is kept.
  if (!node.contains("partner"))
    tenant.item["partner"] = {{"id", partnerId}};
  if (!node.contains("status"))
    tenant.item["status"] = "active";
  tenant.endpoints = readEndpoints(node, tenant.id);
  // Each firewall gets its tenant's id, and each billing line its accountId and partnerAccountId,
  // unless the scenario set them.
  for (const Json& firewall : arrayMember(node, "firewalls"))
    tenant.firewalls.push_back(withDefaults(firewall, {{"tenant", {{"id", tenant.id}}}}));
  for (const Json& line : arrayMember(node, "billing"))
    tenant.billing.push_back(
        withDefaults(line, {{"accountId", tenant.id}, {"partnerAccountId", partnerId}}));
  return tenant;
}

EchoForm readEchoForm(const Json& node) {
  // Absent echo reads as "text", so every fault gets an echo form even when its kind is not Echo;
  // any value other than "text" or "json" throws.
  const std::string form = textMember(node, "echo", "text");
  if (form != "text" && form != "json")
    throw std::runtime_error("scenario: fault echo must be \"text\" or \"json\"");
  return form == "json" ? EchoForm::AsJson : EchoForm::AsText;
}

Fault readFault(const Json& node) {
  Fault fault;
  fault.host = textMember(node, "host");
  fault.method = textMember(node, "method");
  fault.pathPrefix = textMember(node, "path");
  // nth and times are stored as given; appliesToMatch turns them into the range of matching
  // requests.
  fault.nth = static_cast<int>(numberMember(node, "nth"));
  fault.times = static_cast<int>(numberMember(node, "times"));
  for (const auto& [name, value] : objectMember(node, "headers").items())
    if (value.is_string())
      fault.headers.emplace_back(name, value.get<std::string>());
    else
      throw std::runtime_error("scenario: fault header '" + name + "' must be a string");
  // The 500 default may be replaced by 200 below for the streamed kinds.
  fault.status = static_cast<int>(numberMember(node, "status", 500));
  fault.body = textMember(node, "body");
  fault.contentType = textMember(node, "contentType", "application/json");
  fault.latencyMs = static_cast<int>(numberMember(node, "latencyMs"));
  // The first flag found picks the kind, in this order, so {"reset": true, "stall": true} is a
  // Reset. bodyBytes, echo and dripMs count by presence alone, whatever their value; with none of
  // these the kind stays Answer.
  if (boolMember(node, "reset"))
    fault.kind = Fault::Kind::Reset;
  else if (boolMember(node, "truncate"))
    fault.kind = Fault::Kind::Truncate;
  else if (boolMember(node, "stall"))
    fault.kind = Fault::Kind::Stall;
  else if (boolMember(node, "endless"))
    fault.kind = Fault::Kind::Endless;
  else if (node.contains("bodyBytes"))
    fault.kind = Fault::Kind::Oversized;
  else if (node.contains("echo"))
    fault.kind = Fault::Kind::Echo;
  else if (node.contains("dripMs"))
    fault.kind = Fault::Kind::Drip;
  fault.echo = readEchoForm(node);
  fault.bodyBytes = static_cast<std::size_t>(numberMember(node, "bodyBytes"));
  fault.chunked = boolMember(node, "chunked");
  fault.dripMs = static_cast<int>(numberMember(node, "dripMs"));
  // Endless, Oversized and Drip answer 200 unless the scenario gives a status. In every other case
  // a fault without its own status and with a positive latencyMs is a Latency fault.
  if (fault.kind == Fault::Kind::Endless || fault.kind == Fault::Kind::Oversized ||
      fault.kind == Fault::Kind::Drip)
    fault.status = static_cast<int>(numberMember(node, "status", 200));
  else if (!node.contains("status") && fault.latencyMs > 0)
    fault.kind = Fault::Kind::Latency;
  return fault;
}

/// A number that may be beyond what a double holds exactly: digits in a string, or a number.
std::string digitsMember(const Json& node, std::string_view key) {
  // Strings are kept character for character and JSON integers are re-serialised, so a total such
  // as 9223372036854775807 survives; other numbers go through numberMember and print with no
  // decimals, 12.6 as "13".
  auto member = node.find(key);
  if (member != node.end() && member->is_string())
    return member->get<std::string>();
  if (member != node.end() && member->is_number_integer())
    return member->dump();
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", numberMember(node, key));
  return digits;
}

PagingRule readPagingRule(const Json& node) {
  PagingRule rule;
  rule.path = textMember(node, "path");
  rule.pagesTotal = digitsMember(node, "pagesTotal");
  // Any beyond value other than "items" means empty pages past the end. An empty path would be a
  // prefix of every request path in Services::pagingRule, so it is refused.
  rule.repeatItems = textMember(node, "beyond", "empty") == "items";
  if (rule.path.empty())
    throw std::runtime_error("scenario: a hostile paging rule needs a path");
  return rule;
}

/// "2026/11" or "2026/02" as the billing path names the month: "2026/11", "2026/2".
std::string billingMonth(const Json& node) {
  // A non-string month reads as empty and fails the slash check.
  const std::string month = node.is_string() ? node.get<std::string>() : std::string();
  const std::size_t slash = month.find('/');
  if (slash == std::string::npos)
    throw std::runtime_error("scenario: a billing month is written \"YYYY/MM\"");
  // stoi drops leading zeros, so "2026/02" becomes "2026/2", the same form globalApi builds from a
  // billing request's path before comparing.
  return month.substr(0, slash) + "/" + std::to_string(std::stoi(month.substr(slash + 1)));
}

RecordRefusal readRefusal(const Json& node) {
  RecordRefusal refusal;
  refusal.externalId = textMember(node, "externalId");
  refusal.category = textMember(node, "category");
  // statusCode and message keep the struct's defaults when the scenario leaves them out.
  refusal.statusCode = textMember(node, "statusCode", refusal.statusCode);
  refusal.message = textMember(node, "message", refusal.message);
  // Non-string entries of fields are skipped without error.
  for (const Json& field : arrayMember(node, "fields"))
    if (field.is_string())
      refusal.fields.push_back(field.get<std::string>());
  // Refusals are matched by external id, so one without it is rejected.
  if (refusal.externalId.empty())
    throw std::runtime_error("scenario: a refusal needs an externalId");
  return refusal;
}

std::string readFile(const std::string& path) {
  // Binary mode keeps the bytes as they are; streaming rdbuf copies the whole file into the
  // string.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("scenario: cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

} // namespace

// With nth 3 and times 2 the fault applies to matches 3 and 4; nth 2 alone applies to match 2
// only; times 2 alone to matches 1 and 2; both 0 to every match.
bool Fault::appliesToMatch(int match) const {
  int first = std::max(nth, 1);
  int span = times > 0 ? times : nth > 0 ? 1 : 0;
  return match >= first && (span == 0 || match < first + span);
}

std::string hostOfUrl(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  if (url.ends_with(":443"))
    url.remove_suffix(4);
  return std::string(url);
}

Scenario parseScenario(std::string_view json) {
  // parseOrThrow is given "scenario" as the label for its errors.
  Json root = parseOrThrow(json, "scenario");
  if (!root.is_object())
    throw std::runtime_error("scenario: not an object");
  Scenario s;
  s.latencyMs = static_cast<int>(numberMember(root, "latencyMs"));
  for (const Json& host : arrayMember(root, "foreignHosts"))
    if (host.is_string())
      s.foreignHosts.push_back(host.get<std::string>());
  // partnerId is read before the tenants because readTenant gives each tenant and billing line
  // this partner id as a default.
  const Json& sophos = objectMember(root, "sophos");
  s.sophos.clientId = textMember(sophos, "clientId");
  s.sophos.clientSecret = textMember(sophos, "clientSecret");
  s.sophos.partnerId = textMember(sophos, "partnerId");
  s.sophos.tokenExpiresAfterCalls =
      static_cast<int>(numberMember(sophos, "tokenExpiresAfterCalls"));
  for (const Json& rule : arrayMember(sophos, "hostilePaging"))
    s.sophos.hostilePaging.push_back(readPagingRule(rule));
  // Any endpointPaging value other than "number" keeps key paging.
  s.sophos.endpointsPagedByNumber = textMember(sophos, "endpointPaging", "key") == "number";
  s.sophos.rateLimit = static_cast<int>(numberMember(sophos, "rateLimit"));
  for (const Json& month : arrayMember(sophos, "unpublishedBillingMonths"))
    s.sophos.unpublishedBillingMonths.push_back(billingMonth(month));
  for (const Json& tenant : arrayMember(sophos, "tenants"))
    s.sophos.tenants.push_back(readTenant(tenant, s.sophos.partnerId));

  const Json& sf = objectMember(root, "salesforce");
  SalesforceAccount& a = s.salesforce;
  // Members read with their own field as fallback keep the struct's defaults when absent; the rest
  // default to empty.
  a.loginHost = textMember(sf, "loginHost", a.loginHost);
  a.instanceHost = textMember(sf, "instanceHost", a.instanceHost);
  a.orgId = textMember(sf, "orgId", a.orgId);
  a.username = textMember(sf, "username");
  a.password = textMember(sf, "password");
  a.securityToken = textMember(sf, "securityToken");
  a.userFullName = textMember(sf, "userFullName", a.userFullName);
  a.userEmail = textMember(sf, "userEmail", a.userEmail);
  a.consumerKey = textMember(sf, "consumerKey");
  a.consumerSecret = textMember(sf, "consumerSecret");
  a.jwtCertificatePem = textMember(sf, "jwtCertificate");
  // A named certificate file replaces any inline jwtCertificate, read through readFile, so an
  // unreadable file fails the whole parse.
  if (std::string file = textMember(sf, "jwtCertificateFile"); !file.empty())
    a.jwtCertificatePem = readFile(file);
  a.jwtAudience = textMember(sf, "jwtAudience", a.jwtAudience);
  a.instanceUrl = textMember(sf, "instanceUrl");
  a.sessionExpiresAfterCalls = static_cast<int>(numberMember(sf, "sessionExpiresAfterCalls"));
  a.nextRecordsLoop = boolMember(sf, "nextRecordsLoop");
  a.batchSize = static_cast<int>(numberMember(sf, "batchSize", a.batchSize));
  const Json& apiUsage = objectMember(sf, "apiUsage");
  // apiUsage may be absent; the limit then falls back to 15000, matching the struct's default.
  a.apiUsed = static_cast<std::int64_t>(numberMember(apiUsage, "used"));
  a.apiLimit = static_cast<std::int64_t>(numberMember(apiUsage, "limit", 15000));
  a.records = objectMember(sf, "records");
  for (const Json& node : arrayMember(sf, "refuse"))
    a.refusals.push_back(readRefusal(node));
  for (const Json& node : arrayMember(sf, "missingFields"))
    a.missingFields.push_back(node.is_string() ? node.get<std::string>() : "");

  const Json& teams = objectMember(root, "teams");
  s.teams.host = textMember(teams, "host", s.teams.host);
  s.teams.path = textMember(teams, "path");
  s.teams.status = static_cast<int>(numberMember(teams, "status", s.teams.status));
  s.teams.body = textMember(teams, "body", s.teams.body);
  // A workflow's host defaults to the struct's; path and sig are both required, and one missing
  // throws.
  for (const Json& node : arrayMember(teams, "workflows")) {
    WorkflowTrigger trigger;
    trigger.host = textMember(node, "host", trigger.host);
    trigger.path = textMember(node, "path");
    trigger.sig = textMember(node, "sig");
    if (trigger.path.empty() || trigger.sig.empty())
      throw std::runtime_error("scenario: a workflow needs a path and a sig");
    s.teams.workflows.push_back(std::move(trigger));
  }

  for (const Json& fault : arrayMember(root, "faults"))
    s.faults.push_back(readFault(fault));
  return s;
}

// The whole file is read before parsing, so a missing file fails with "cannot read" and its path.
Scenario loadScenario(const std::string& path) {
  return parseScenario(readFile(path));
}

} // namespace sandbox
