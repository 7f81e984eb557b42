#include "salesforce/firewalls.hpp"

#include "platform/run_log.hpp"
#include "salesforce/session.hpp"
#include "salesforce/subscriptions.hpp"
#include "salesforce/text_forms.hpp"

namespace salesforce {

using platform::Error;
using platform::ErrorKind;
using platform::Result;
using tallowmarsh::SObject;

namespace {

std::string joinedAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0)
      joined += ',';
    joined += addresses[i];
  }
  return joined;
}

SObject firewallRecord(tallowmarsh::Client& client, const inventory::Firewall& firewall) {
  const ClusterSummary cluster = clusterSummary(firewall.cluster);
  SObject record = client.newRecord(kFirewallObject);
  record.set("ExternalID__c", firewall.id)
      .set("Cluster_actif__c", cluster.enabled)
      .set("Cluster_informations__c", cluster.text)
      .set("Connected__c", firewall.connected)
      .set("Date_creation_console__c", salesforceTime(firewall.createdAt))
      .set("IP_Externe__c", joinedAddresses(firewall.externalIpv4Addresses))
      .set("Modele__c", firewall.model)
      .set("Nom_console__c", firewall.name)
      .set("Nom_du_tenant__c", firewall.tenantName)
      .set("Numero_de_serie__c", firewall.serialNumber)
      .set("Suspended__c", firewall.suspended)
      .set("Firmware_version__c", firewall.firmwareVersion);
  return record;
}

} // namespace

const SObject* matchSingleExternalId(const std::vector<SObject>& existing,
                                     std::string_view externalId) {
  for (const SObject& record : existing) {
    if (record.stringField("ExternalID__c") == externalId)
      return &record;
  }
  return nullptr;
}

bool updateFirewall(tallowmarsh::Client& client, const std::string& recordId,
                    const inventory::Firewall& firewall) {
  SObject record = firewallRecord(client, firewall);
  record.set("Id", recordId);
  return record.update().ok();
}

FirewallCreation createFirewall(tallowmarsh::Client& client, const inventory::Firewall& firewall) {
  SObject record = firewallRecord(client, firewall);
  record.set("Compte__c", kDefaultAccountId);
  if (!record.create()) {
    platform::logFormatted(
        platform::Level::Error,
        "Erreur pendant la création de l'objet 'Sophos Firewall' avec l'ExternalID %s",
        firewall.id);
    return {};
  }
  FirewallCreation creation{record.id(), ""};
  SObject created = client.newRecord(kFirewallObject);
  if (created.get(creation.id))
    creation.name = created.stringField("Name");
  return creation;
}

Result<bool> pushFirewall(tallowmarsh::Client& client, const inventory::Firewall& firewall,
                          const std::vector<SObject>& existing) {
  if (const SObject* match = matchSingleExternalId(existing, firewall.id)) {
    if (!updateFirewall(client, match->id(), firewall))
      return Error(ErrorKind::Refused, "Salesforce ne veut pas mettre à jour mon firewall 🙄.");
    return true;
  }
  const FirewallCreation creation = createFirewall(client, firewall);
  if (creation.id.empty() || creation.name.empty())
    return Error(ErrorKind::Refused, "Salesforce ne veut pas créer mon firewall 🙄.");
  return false;
}

} // namespace salesforce
