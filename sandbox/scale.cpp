/*
 * Builds the JSON text of a generated scenario from ScaleOptions: any number of Sophos Central
 * tenants with their firewalls, one Salesforce Account per tenant, two subscription records for
 * each of the first tenants, and fixed Teams webhook and workflow targets. Every value is derived
 * only from the tenant number, so the same options always give the same text. The tenant id,
 * uuid(0x7e, n), appears in the tenant, in its Account's Sophos_Tenant_ID__c and in its records'
 * ExternalId__c, which is what links them.
 */
#include "sandbox/scale.hpp"

#include <cstdio>

#include "sandbox/json_text.hpp"

namespace sandbox {
namespace {

constexpr const char* kRegions[] = {"eu01", "eu02", "us01", "us02", "de01"};
constexpr const char* kAccountId = "0012p00002MLt0VAAT";
constexpr const char* kConsumerKey = "3MVG9demo.consumer.key";
constexpr const char* kConsumerSecret = "demo-consumer-secret-not-real";
constexpr const char* kWorkflowHost = "default5f0c2a8edemo.0e.environment.api.powerplatform.com";
constexpr const char* kWorkflowPath =
    "/powerautomate/automations/direct/workflows/0d3b9c8e1f2a4b5c/triggers/manual/paths/invoke";

/// printf-style text, for the generated names and addresses.
template <class... Args> std::string formatted(const char* format, Args... args) {
  // snprintf cuts any longer result to 95 characters, which is enough for every format used here.
  char out[96];
  std::snprintf(out, sizeof out, format, args...);
  return out;
}

/// A stable id in the UUID form Sophos Central uses, distinct per kind and number.
std::string uuid(unsigned kind, int n) {
  // kind fills the first 8 hex digits and n the last 12, so uuid(0x7e, 3) gives
  // "0000007e-5ca1-4e00-8000-000000000003", and different kinds never collide.
  return formatted("%08x-5ca1-4e00-8000-%012x", kind, static_cast<unsigned>(n));
}

std::string tenantName(int n) {
  return formatted("Client %04d", n);
}

Node billingLine(const char* group, int quantity, const char* code, const char* description) {
  return object({{"productGroup", text(group)},
                 {"billableQuantity", number(quantity)},
                 {"productCode", text(code)},
                 {"productDescription", text(description)}});
}

Node firewall(int tenant, int index) {
  // The id is tenant * 100 + index, which stays unique while index is below 100. For tenant 3 and
  // firewall 2 this gives id number 302, serial "C1000032X" and address 203.0.113.4.
  return object(
      {{"id", text(uuid(0xf1, tenant * 100 + index))},
       {"serialNumber", text(formatted("C%06d%dX", 100000 + tenant, index))},
       {"hostname", text(formatted("fw%d.client%d.example", index, tenant))},
       {"name", text(formatted("FW-%d-%d", tenant, index))},
       {"externalIpv4Addresses", array({text(formatted("203.0.113.%d", tenant % 250 + 1))})},
       {"firmwareVersion", text("SFOS 20.0.0 GA-Build222")},
       {"model", text("XGS116")},
       {"status", object({{"managing", text("approved")},
                          {"reporting", text("approved")},
                          {"connected", boolean(true)},
                          {"suspended", boolean(false)}})},
       {"createdAt", text("2023-10-19T20:12:00Z")}});
}

Node tenant(int n, int firewalls) {
  // Regions cycle every five tenants, and even tenants bill by usage while odd ones bill by term.
  // Tenant 4 gets "de01" (EU) with 14 endpoint and 5 server billable units; tenant 7 gets "us02"
  // (US) with 2 servers and 11 workstations.
  const char* region = kRegions[n % 5];
  bool usage = n % 2 == 0;
  Node item = object({{"id", text(uuid(0x7e, n))},
                      {"name", text(tenantName(n))},
                      {"billingType", text(usage ? "usage" : "term")},
                      {"dataGeography", text(region[0] == 'u' ? "US" : "EU")},
                      {"dataRegion", text(region)},
                      {"apiHost", text(formatted("https://api-%s.central.sophos.com", region))},
                      {"showAs", text(tenantName(n))}});
  if (usage)
    setMember(
        item, "billing",
        array({billingLine("Endpoint", 10 + n % 90, "CIXA-MTR", "Central Intercept X Advanced"),
               billingLine("Server", 1 + n % 9, "CSVR-MTR",
                           "Central Intercept X Advanced for Server")}));
  else
    setMember(item, "endpoints",
              object({{"servers", number(1 + n % 3)}, {"workstations", number(4 + n % 8)}}));
  Node::Array list;
  for (int i = 1; i <= firewalls; ++i)
    list.push_back(firewall(n, i));
  setMember(item, "firewalls", array(std::move(list)));
  return item;
}

Node subscriptionRecord(int n, const char* category) {
  // Quantities start at 0, so the first sync has real counts to write.
  return object({{"ExternalId__c", text(uuid(0x7e, n))},
                 {"Categorie__c", text(category)},
                 {"Compte__c", text(kAccountId)},
                 {"Nom_dans_Sophos_Central__c", text(tenantName(n))},
                 {"Quantite__c", number(0)},
                 {"Derniere_mise_jour__c", text("2024-01-31T06:00:00Z")}});
}

/// The customer's Account, holding its tenant id, as SALESFORCE_ACCOUNT_FIELD finds it.
Node accountRecord(int n) {
  return object({{"Name", text(tenantName(n))}, {"Sophos_Tenant_ID__c", text(uuid(0x7e, n))}});
}

} // namespace

std::string scaleScenarioJson(const ScaleOptions& options) {
  Node::Array tenants;
  Node::Array records;
  Node::Array accounts;
  // A negative tenantsWithRecords means every tenant gets records. With 3 tenants and 1 with
  // records, there are 3 tenants, 3 Accounts and 2 subscription records.
  int withRecords = options.tenantsWithRecords < 0 ? options.tenants : options.tenantsWithRecords;
  for (int n = 1; n <= options.tenants; ++n) {
    tenants.push_back(tenant(n, options.firewallsPerTenant));
    accounts.push_back(accountRecord(n));
    if (n <= withRecords) {
      records.push_back(subscriptionRecord(n, "Workstation"));
      records.push_back(subscriptionRecord(n, "Server"));
    }
  }
  return toJson(object(
      {{"latencyMs", number(options.latencyMs)},
       {"sophos", object({{"clientId", text("demo-client-0b7e")},
                          {"clientSecret", text("demo-secret-not-real")},
                          {"partnerId", text("5f0c2a8e-demo-partner")},
                          {"tenants", array(std::move(tenants))}})},
       {"salesforce",
        object({{"username", text("integration@acme.example")},
                {"password", text("demo-password")},
                {"securityToken", text("DEMOTOKEN")},
                {"consumerKey", text(kConsumerKey)},
                {"consumerSecret", text(kConsumerSecret)},
                {"records", object({{"Cybersecurity_Software__c", array(std::move(records))},
                                    {"Account", array(std::move(accounts))}})}})},
       {"teams", object({{"host", text("acme.webhook.office.com")},
                         {"path", text("/webhookb2/demo-0000/IncomingWebhook/demo-path/demo")},
                         {"workflows", array({object({{"host", text(kWorkflowHost)},
                                                      {"path", text(kWorkflowPath)},
                                                      {"sig", text("demo-sig-not-real")}})})}})}}));
}

} // namespace sandbox
