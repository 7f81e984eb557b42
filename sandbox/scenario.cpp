#include "sandbox/scenario.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sandbox {
namespace {

const Node::Array& arrayMember(const Node& node, std::string_view key) {
  static const Node::Array empty;
  const Node* member = node.find(key);
  if (member == nullptr || member->isNull())
    return empty;
  if (const auto* a = std::get_if<Node::Array>(&member->value))
    return *a;
  throw std::runtime_error("scenario: '" + std::string(key) + "' must be an array");
}

const Node& objectMember(const Node& node, std::string_view key) {
  static const Node empty = object();
  const Node* member = node.find(key);
  if (member == nullptr)
    return empty;
  if (!std::holds_alternative<Node::Object>(member->value))
    throw std::runtime_error("scenario: '" + std::string(key) + "' must be an object");
  return *member;
}

bool boolMember(const Node& node, std::string_view key) {
  const Node* member = node.find(key);
  return member != nullptr && member->value == Node::Value(true);
}

Node generatedEndpoint(const std::string& tenantId, int n, bool isServer) {
  std::string name = (isServer ? "SRV-" : "PC-") + std::to_string(n);
  return object(
      {{"id", text(tenantId.substr(0, 8) + "-ep-" + std::to_string(n))},
       {"type", text(isServer ? "server" : "computer")},
       {"tenant", object({{"id", text(tenantId)}})},
       {"hostname", text(name)},
       {"health", object({{"overall", text("good")}})},
       {"os", object({{"isServer", boolean(isServer)},
                      {"platform", text("windows")},
                      {"name", text(isServer ? "Windows Server 2022 Standard" : "Windows 11 Pro")},
                      {"majorVersion", number(10)},
                      {"minorVersion", number(0)},
                      {"build", number(isServer ? 20348 : 22631)}})},
       {"ipv4Addresses", array({text("10.0.0." + std::to_string(n % 250 + 1))})},
       {"tamperProtectionEnabled", boolean(true)},
       {"lastSeenAt", text("2024-03-01T08:00:00.000Z")}});
}

/// Endpoints are given as full objects, or as counts {"servers": n, "workstations": m}.
std::vector<Node> readEndpoints(const Node& tenant, const std::string& tenantId) {
  const Node* endpoints = tenant.find("endpoints");
  if (endpoints == nullptr || endpoints->isNull())
    return {};
  if (const auto* list = std::get_if<Node::Array>(&endpoints->value))
    return *list;
  std::vector<Node> generated;
  int servers = static_cast<int>(numberMember(*endpoints, "servers"));
  int workstations = static_cast<int>(numberMember(*endpoints, "workstations"));
  for (int i = 0; i < servers + workstations; ++i)
    generated.push_back(generatedEndpoint(tenantId, i + 1, i < servers));
  return generated;
}

ScenarioTenant readTenant(const Node& node, const std::string& partnerId) {
  ScenarioTenant tenant;
  tenant.id = textMember(node, "id");
  tenant.apiHost = textMember(node, "apiHost");
  tenant.item = object();
  for (const auto& [key, value] : std::get<Node::Object>(node.value))
    if (key != "endpoints" && key != "firewalls" && key != "billing")
      setMember(tenant.item, key, value);
  if (node.find("partner") == nullptr)
    setMember(tenant.item, "partner", object({{"id", text(partnerId)}}));
  if (node.find("status") == nullptr)
    setMember(tenant.item, "status", text("active"));
  tenant.endpoints = readEndpoints(node, tenant.id);
  for (const Node& firewall : arrayMember(node, "firewalls")) {
    Node served = firewall;
    if (firewall.find("tenant") == nullptr)
      setMember(served, "tenant", object({{"id", text(tenant.id)}}));
    tenant.firewalls.push_back(std::move(served));
  }
  for (const Node& line : arrayMember(node, "billing")) {
    Node served = line;
    if (line.find("accountId") == nullptr)
      setMember(served, "accountId", text(tenant.id));
    if (line.find("partnerAccountId") == nullptr)
      setMember(served, "partnerAccountId", text(partnerId));
    tenant.billing.push_back(std::move(served));
  }
  return tenant;
}

Fault readFault(const Node& node) {
  Fault fault;
  fault.host = textMember(node, "host");
  fault.method = textMember(node, "method");
  fault.pathPrefix = textMember(node, "path");
  fault.nth = static_cast<int>(numberMember(node, "nth"));
  fault.times = static_cast<int>(numberMember(node, "times"));
  for (const auto& [name, value] : std::get<Node::Object>(objectMember(node, "headers").value))
    if (const auto* headerValue = std::get_if<std::string>(&value.value))
      fault.headers.emplace_back(name, *headerValue);
    else
      throw std::runtime_error("scenario: fault header '" + name + "' must be a string");
  fault.status = static_cast<int>(numberMember(node, "status", 500));
  fault.body = textMember(node, "body");
  fault.contentType = textMember(node, "contentType", "application/json");
  fault.latencyMs = static_cast<int>(numberMember(node, "latencyMs"));
  if (boolMember(node, "reset"))
    fault.kind = Fault::Kind::Reset;
  else if (boolMember(node, "truncate"))
    fault.kind = Fault::Kind::Truncate;
  else if (boolMember(node, "stall"))
    fault.kind = Fault::Kind::Stall;
  else if (boolMember(node, "endless"))
    fault.kind = Fault::Kind::Endless;
  else if (node.find("bodyBytes") != nullptr)
    fault.kind = Fault::Kind::Oversized;
  fault.bodyBytes = static_cast<std::size_t>(numberMember(node, "bodyBytes"));
  if (fault.kind == Fault::Kind::Endless || fault.kind == Fault::Kind::Oversized)
    fault.status = static_cast<int>(numberMember(node, "status", 200));
  else if (node.find("status") == nullptr && fault.latencyMs > 0)
    fault.kind = Fault::Kind::Latency;
  return fault;
}

/// A number that may be beyond what a double holds exactly: digits in a string, or a number.
std::string digitsMember(const Node& node, std::string_view key) {
  const Node* member = node.find(key);
  if (member != nullptr && std::holds_alternative<std::string>(member->value))
    return std::get<std::string>(member->value);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", numberMember(node, key));
  return digits;
}

PagingRule readPagingRule(const Node& node) {
  PagingRule rule;
  rule.path = textMember(node, "path");
  rule.pagesTotal = digitsMember(node, "pagesTotal");
  rule.repeatItems = textMember(node, "beyond", "empty") == "items";
  if (rule.path.empty())
    throw std::runtime_error("scenario: a hostile paging rule needs a path");
  return rule;
}

/// "2026/11" or "2026/02" as the billing path names the month: "2026/11", "2026/2".
std::string billingMonth(const Node& node) {
  const auto* month = std::get_if<std::string>(&node.value);
  const std::size_t slash = month == nullptr ? std::string::npos : month->find('/');
  if (slash == std::string::npos)
    throw std::runtime_error("scenario: a billing month is written \"YYYY/MM\"");
  return month->substr(0, slash) + "/" + std::to_string(std::stoi(month->substr(slash + 1)));
}

RecordRefusal readRefusal(const Node& node) {
  RecordRefusal refusal;
  refusal.externalId = textMember(node, "externalId");
  refusal.category = textMember(node, "category");
  refusal.statusCode = textMember(node, "statusCode", refusal.statusCode);
  refusal.message = textMember(node, "message", refusal.message);
  for (const Node& field : arrayMember(node, "fields"))
    if (const auto* name = std::get_if<std::string>(&field.value))
      refusal.fields.push_back(*name);
  if (refusal.externalId.empty())
    throw std::runtime_error("scenario: a refusal needs an externalId");
  return refusal;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("scenario: cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

} // namespace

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
  Node root = parseOrThrow(json, "scenario");
  if (!std::holds_alternative<Node::Object>(root.value))
    throw std::runtime_error("scenario: not an object");
  Scenario s;
  s.latencyMs = static_cast<int>(numberMember(root, "latencyMs"));
  for (const Node& host : arrayMember(root, "foreignHosts"))
    if (const auto* name = std::get_if<std::string>(&host.value))
      s.foreignHosts.push_back(*name);
  const Node& sophos = objectMember(root, "sophos");
  s.sophos.clientId = textMember(sophos, "clientId");
  s.sophos.clientSecret = textMember(sophos, "clientSecret");
  s.sophos.partnerId = textMember(sophos, "partnerId");
  s.sophos.tokenExpiresAfterCalls =
      static_cast<int>(numberMember(sophos, "tokenExpiresAfterCalls"));
  for (const Node& rule : arrayMember(sophos, "hostilePaging"))
    s.sophos.hostilePaging.push_back(readPagingRule(rule));
  s.sophos.endpointsPagedByNumber = textMember(sophos, "endpointPaging", "key") == "number";
  s.sophos.rateLimit = static_cast<int>(numberMember(sophos, "rateLimit"));
  for (const Node& month : arrayMember(sophos, "unpublishedBillingMonths"))
    s.sophos.unpublishedBillingMonths.push_back(billingMonth(month));
  for (const Node& tenant : arrayMember(sophos, "tenants"))
    s.sophos.tenants.push_back(readTenant(tenant, s.sophos.partnerId));

  const Node& sf = objectMember(root, "salesforce");
  SalesforceAccount& a = s.salesforce;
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
  if (std::string file = textMember(sf, "jwtCertificateFile"); !file.empty())
    a.jwtCertificatePem = readFile(file);
  a.jwtAudience = textMember(sf, "jwtAudience", a.jwtAudience);
  a.instanceUrl = textMember(sf, "instanceUrl");
  a.sessionExpiresAfterCalls = static_cast<int>(numberMember(sf, "sessionExpiresAfterCalls"));
  a.nextRecordsLoop = boolMember(sf, "nextRecordsLoop");
  a.batchSize = static_cast<int>(numberMember(sf, "batchSize", a.batchSize));
  a.records = objectMember(sf, "records");
  for (const Node& node : arrayMember(sf, "refuse"))
    a.refusals.push_back(readRefusal(node));

  const Node& teams = objectMember(root, "teams");
  s.teams.host = textMember(teams, "host", s.teams.host);
  s.teams.path = textMember(teams, "path");
  s.teams.status = static_cast<int>(numberMember(teams, "status", s.teams.status));
  s.teams.body = textMember(teams, "body", s.teams.body);
  for (const Node& node : arrayMember(teams, "workflows")) {
    WorkflowTrigger trigger;
    trigger.host = textMember(node, "host", trigger.host);
    trigger.path = textMember(node, "path");
    trigger.sig = textMember(node, "sig");
    if (trigger.path.empty() || trigger.sig.empty())
      throw std::runtime_error("scenario: a workflow needs a path and a sig");
    s.teams.workflows.push_back(std::move(trigger));
  }

  for (const Node& fault : arrayMember(root, "faults"))
    s.faults.push_back(readFault(fault));
  return s;
}

Scenario loadScenario(const std::string& path) {
  return parseScenario(readFile(path));
}

} // namespace sandbox
