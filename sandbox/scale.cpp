#include "sandbox/scale.hpp"

#include <cstdio>

#include "sandbox/json.hpp"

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
  char out[96];
  std::snprintf(out, sizeof out, format, args...);
  return out;
}

/// A stable id in the UUID form Sophos Central uses, distinct per kind and number.
std::string uuid(unsigned kind, int n) {
  return formatted("%08x-5ca1-4e00-8000-%012x", kind, static_cast<unsigned>(n));
}

std::string tenantName(int n) {
  return formatted("Client %04d", n);
}

Json billingLine(const char* group, int quantity, const char* code, const char* description) {
  return {{"productGroup", group},
          {"billableQuantity", quantity},
          {"productCode", code},
          {"productDescription", description}};
}

Json firewall(int tenant, int index) {
  return {{"id", uuid(0xf1, tenant * 100 + index)},
          {"serialNumber", formatted("C%06d%dX", 100000 + tenant, index)},
          {"hostname", formatted("fw%d.client%d.example", index, tenant)},
          {"name", formatted("FW-%d-%d", tenant, index)},
          {"externalIpv4Addresses", Json::array({formatted("203.0.113.%d", tenant % 250 + 1)})},
          {"firmwareVersion", "SFOS 20.0.0 GA-Build222"},
          {"model", "XGS116"},
          {"status",
           {{"managing", "approved"},
            {"reporting", "approved"},
            {"connected", true},
            {"suspended", false}}},
          {"createdAt", "2023-10-19T20:12:00Z"}};
}

Json tenant(int n, int firewalls) {
  const char* region = kRegions[n % 5];
  bool usage = n % 2 == 0;
  Json item = {{"id", uuid(0x7e, n)},
               {"name", tenantName(n)},
               {"billingType", usage ? "usage" : "term"},
               {"dataGeography", region[0] == 'u' ? "US" : "EU"},
               {"dataRegion", region},
               {"apiHost", formatted("https://api-%s.central.sophos.com", region)},
               {"showAs", tenantName(n)}};
  if (usage)
    item["billing"] = Json::array(
        {billingLine("Endpoint", 10 + n % 90, "CIXA-MTR", "Central Intercept X Advanced"),
         billingLine("Server", 1 + n % 9, "CSVR-MTR", "Central Intercept X Advanced for Server")});
  else
    item["endpoints"] = {{"servers", 1 + n % 3}, {"workstations", 4 + n % 8}};
  Json list = Json::array();
  for (int i = 1; i <= firewalls; ++i)
    list.push_back(firewall(n, i));
  item["firewalls"] = std::move(list);
  return item;
}

Json subscriptionRecord(int n, const char* category) {
  return {{"ExternalId__c", uuid(0x7e, n)},
          {"Categorie__c", category},
          {"Compte__c", kAccountId},
          {"Nom_dans_Sophos_Central__c", tenantName(n)},
          {"Quantite__c", 0},
          {"Derniere_mise_jour__c", "2024-01-31T06:00:00Z"}};
}

/// The customer's Account, holding its tenant id, as SALESFORCE_ACCOUNT_FIELD finds it.
Json accountRecord(int n) {
  return {{"Name", tenantName(n)}, {"Sophos_Tenant_ID__c", uuid(0x7e, n)}};
}

} // namespace

std::string scaleScenarioJson(const ScaleOptions& options) {
  Json tenants = Json::array();
  Json records = Json::array();
  Json accounts = Json::array();
  int withRecords = options.tenantsWithRecords < 0 ? options.tenants : options.tenantsWithRecords;
  for (int n = 1; n <= options.tenants; ++n) {
    tenants.push_back(tenant(n, options.firewallsPerTenant));
    accounts.push_back(accountRecord(n));
    if (n <= withRecords) {
      records.push_back(subscriptionRecord(n, "Workstation"));
      records.push_back(subscriptionRecord(n, "Server"));
    }
  }
  return toJson(
      {{"latencyMs", options.latencyMs},
       {"sophos",
        {{"clientId", "demo-client-0b7e"},
         {"clientSecret", "demo-secret-not-real"},
         {"partnerId", "5f0c2a8e-demo-partner"},
         {"tenants", std::move(tenants)}}},
       {"salesforce",
        {{"username", "integration@acme.example"},
         {"password", "demo-password"},
         {"securityToken", "DEMOTOKEN"},
         {"consumerKey", kConsumerKey},
         {"consumerSecret", kConsumerSecret},
         {"records",
          {{"Cybersecurity_Software__c", std::move(records)}, {"Account", std::move(accounts)}}}}},
       {"teams",
        {{"host", "acme.webhook.office.com"},
         {"path", "/webhookb2/demo-0000/IncomingWebhook/demo-path/demo"},
         {"workflows", Json::array({{{"host", kWorkflowHost},
                                     {"path", kWorkflowPath},
                                     {"sig", "demo-sig-not-real"}}})}}}});
}

} // namespace sandbox
