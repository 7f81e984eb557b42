/*
 * Builds, writes and judges one firewall's Salesforce record. firewallFields turns the inventory
 * firewall into named values, and firewallRecord places them on a new record. writeFirewall sends
 * that record as an update or a create, reading a created record's Name back before
 * firewallVerdict turns the outcome into a PushResult. The verdict reports a stop signal as
 * Interrupted, with no log line. A refusal instead logs the record's failure and carries it in
 * recordFailures when one was captured.
 */
#include "salesforce/firewalls.hpp"

#include "platform/run_log.hpp"
#include "salesforce/session.hpp"
#include "salesforce/text_forms.hpp"

namespace salesforce {

using platform::Error;
using platform::ErrorKind;
using platform::Result;
using tallowmarsh::SObject;

namespace {

// Joins with a bare comma, so {"a", "b"} becomes "a,b" and an empty list gives an empty string.
std::string joinedAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0)
      joined += ',';
    joined += addresses[i];
  }
  return joined;
}

Error creationFailed() {
  return Error(ErrorKind::Refused, "Salesforce ne veut pas créer mon firewall 🙄.");
}

/// Today's verdict on the firewall's record, with its line.
Result<void> refusalVerdict(const FirewallPlan& plan, const RecordOutcome& outcome) {
  // An update only needs to have been written; a create must also have returned both an id and a
  // read-back name.
  if (plan.write == RecordWrite::Update) {
    if (!outcome.written)
      return Error(ErrorKind::Refused, "Salesforce ne veut pas mettre à jour mon firewall 🙄.");
    return {};
  }
  if (!outcome.written) {
    platform::logFormatted(
        platform::Level::Error,
        "Erreur pendant la création de l'objet 'Sophos Firewall' avec l'ExternalID %s",
        plan.firewall->id);
    return creationFailed();
  }
  // A create that went through but lacks its id or name gets the same error, without the creation
  // log line.
  if (outcome.id.empty() || outcome.name.empty())
    return creationFailed();
  return {};
}

} // namespace

std::vector<tallowmarsh::OutgoingField> firewallFields(const inventory::Firewall& firewall) {
  ClusterSummary cluster = clusterSummary(firewall.cluster);
  // In the order the body carries them, which spares sorting them.
  return tallowmarsh::fieldList({{"Cluster_actif__c", cluster.enabled},
                                 {"Cluster_informations__c", std::move(cluster.text)},
                                 {"Connected__c", firewall.connected},
                                 {"Date_creation_console__c", salesforceTime(firewall.createdAt)},
                                 {"ExternalID__c", firewall.id},
                                 {"Firmware_version__c", firewall.firmwareVersion},
                                 {"IP_Externe__c", joinedAddresses(firewall.externalIpv4Addresses)},
                                 {"Modele__c", firewall.model},
                                 {"Nom_console__c", firewall.name},
                                 {"Nom_du_tenant__c", firewall.tenantName},
                                 {"Numero_de_serie__c", firewall.serialNumber},
                                 {"Suspended__c", firewall.suspended}},
                                1); // room for the Compte__c of a create
}

SObject firewallRecord(tallowmarsh::Client& client, const inventory::Firewall& firewall) {
  SObject record = client.newRecord(kFirewallObject);
  for (tallowmarsh::OutgoingField& field : firewallFields(firewall))
    record.set(field.name, std::move(field.value));
  return record;
}

PushResult firewallVerdict(const FirewallPlan& plan, const RecordOutcome& outcome) {
  // The stop is the run's end; what it cut short is no refusal of its own.
  if (outcome.failure && outcome.failure->interrupted)
    return {outcome.written, Error(ErrorKind::Interrupted, "écriture du firewall interrompue"), {}};
  const Result<void> verdict = refusalVerdict(plan, outcome);
  PushResult result = PushResult::of(outcome.written, verdict);
  if (!verdict) {
    const RecordName record{kFirewallObject, "", plan.firewall->id};
    logWriteFailure(record, plan.write, outcome);
    // A create rejected only for its missing id or name may have no failure to attach, and then
    // only the log line records it.
    if (outcome.failure)
      result.recordFailures.push_back({record, *outcome.failure});
  }
  return result;
}

PushResult writeFirewall(tallowmarsh::Client& client, const FirewallPlan& plan,
                         std::string_view accountId) {
  SObject record = firewallRecord(client, *plan.firewall);
  if (plan.write == RecordWrite::Update)
    return firewallVerdict(plan, updateRecord(std::move(record), plan.id()));
  RecordOutcome outcome = createRecord(std::move(record), accountId);
  // The name is read only for a record actually created; the verdict then requires it to be
  // non-empty.
  if (outcome.written)
    readBackName(client, kFirewallObject, outcome);
  return firewallVerdict(plan, outcome);
}

} // namespace salesforce
