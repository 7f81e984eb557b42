#include "salesforce/writer.hpp"

#include "salesforce/batch_writer.hpp"
#include "salesforce/firewalls.hpp"
#include "salesforce/subscriptions.hpp"
#include "tallowmarsh/collections.hpp"

namespace salesforce {

platform::Result<void> writePlan(tallowmarsh::Client& client, const WritePlan& plan,
                                 std::size_t batchSize) {
  if (batchSize > 1 && tallowmarsh::offersCollections(client))
    return writePlanInBatches(client, plan, batchSize);
  for (const TenantPlan& tenant : plan.tenants)
    if (platform::Result<void> written =
            writeTenant(client, tenant, plan.accountOf(tenant.account));
        !written)
      return written;
  for (const FirewallPlan& firewall : plan.firewalls)
    if (platform::Result<void> written =
            writeFirewall(client, firewall, plan.accountOf(firewall.account));
        !written)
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
