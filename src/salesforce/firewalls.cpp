#include "salesforce/firewalls.hpp"

#include "platform/time.hpp"
#include "run_log.hpp"
#include "salesforce/endpoints.hpp"
#include "salesforce/search.hpp"

namespace salesforce {

namespace {

using tallowmarsh::SObject;

std::string joinedAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0)
      joined += ',';
    joined += addresses[i];
  }
  return joined;
}

SObject firewallRecord(tallowmarsh::Client& client, const sophos::Firewall& firewall) {
  const auto [clusterEnable, clusterInformations] = firewall.Cluster.Prettier();
  SObject record = client.SObject(firewallObject);
  record.Set("ExternalID__c", firewall.ID)
      .Set("Cluster_actif__c", clusterEnable)
      .Set("Cluster_informations__c", clusterInformations)
      .Set("Connected__c", firewall.Status.Connected)
      .Set("Date_creation_console__c", platform::formatSalesforce(firewall.CreatedAt))
      .Set("IP_Externe__c", joinedAddresses(firewall.ExternalIpv4Addresses))
      .Set("Modele__c", firewall.Model)
      .Set("Nom_console__c", firewall.Name)
      .Set("Nom_du_tenant__c", firewall.Tenant.Name)
      .Set("Numero_de_serie__c", firewall.SerialNumber)
      .Set("Suspended__c", firewall.Status.Suspended)
      .Set("Firmware_version__c", firewall.FirmwareVersion);
  return record;
}

} // namespace

SObject matchSingleExternalID(const std::vector<SObject>& db, std::string_view ExternalID) {
  for (const SObject& record : db) {
    if (record.StringField("ExternalID__c") == ExternalID)
      return record;
  }
  return {};
}

bool updateFirewall(tallowmarsh::Client& client, const std::string& objectID,
                    const sophos::Firewall& firewall) {
  SObject record = firewallRecord(client, firewall);
  record.Set("Id", objectID);
  return !record.Update().isNull();
}

FirewallCreation createFirewall(tallowmarsh::Client& client, const sophos::Firewall& firewall) {
  SObject record = firewallRecord(client, firewall);
  record.Set("Compte__c", defaultAccountID);
  if (record.Create().isNull()) {
    flb::logFormatted(
        flb::Level::Error,
        "Erreur pendant la création de l'objet 'Sophos Firewall' avec l'ExternalID %s",
        firewall.ID);
    return {};
  }
  FirewallCreation creation{record.ID(), ""};
  SObject created = client.SObject(firewallObject);
  if (!created.Get(creation.salesforceID).isNull()) {
    creation.salesforceName = created.StringField("Name");
  }
  return creation;
}

bool PushFirewall(tallowmarsh::Client& client, sophos::Firewall Firewall,
                  const std::vector<SObject>& salesforceObjects) {
  const SObject existing = matchSingleExternalID(salesforceObjects, Firewall.ID);
  if (existing) {
    if (!updateFirewall(client, existing.ID(), Firewall)) {
      flb::fatal("Salesforce ne veut pas mettre à jour mon firewall 🙄.");
    }
    return true;
  }
  const FirewallCreation creation = createFirewall(client, Firewall);
  if (creation.salesforceID.empty() || creation.salesforceName.empty()) {
    flb::fatal("Salesforce ne veut pas créer mon firewall 🙄.");
  }
  return false;
}

} // namespace salesforce
