#include "salesforce/writer.hpp"

#include "salesforce/firewalls.hpp"
#include "salesforce/subscriptions.hpp"

namespace salesforce {

platform::Result<void> writePlan(tallowmarsh::Client& client, const WritePlan& plan) {
  for (const TenantPlan& tenant : plan.tenants)
    if (platform::Result<void> written = writeTenant(client, tenant, plan.accountId); !written)
      return written;
  for (const FirewallPlan& firewall : plan.firewalls)
    if (platform::Result<void> written = writeFirewall(client, firewall, plan.accountId); !written)
      return written;
  return {};
}

RecordOutcome updateRecord(tallowmarsh::SObject record, std::string_view id) {
  record.set("Id", id);
  RecordOutcome outcome;
  outcome.written = record.update().ok();
  return outcome;
}

RecordOutcome createRecord(tallowmarsh::SObject record, std::string_view accountId) {
  record.set("Compte__c", accountId);
  if (!record.create())
    return {};
  return {true, record.id(), ""};
}

void readBackName(tallowmarsh::Client& client, std::string_view object, RecordOutcome& outcome) {
  tallowmarsh::SObject created = client.newRecord(object);
  if (created.get(outcome.id))
    outcome.name = created.stringField("Name");
}

} // namespace salesforce
