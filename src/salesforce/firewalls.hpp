#pragma once
// The record of each firewall: its fields, the verdict on what Salesforce did with it,
// and its write.

#include "inventory/inventory.hpp"
#include "platform/result.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/writer.hpp"
#include "tallowmarsh/client.hpp"
#include "tallowmarsh/collections.hpp"

namespace salesforce {

/// The firewall's fields, as every write sends them; the writer adds "Id" (update) or
/// "Compte__c" (create).
std::vector<tallowmarsh::OutgoingField> firewallFields(const inventory::Firewall& firewall);

/// A new record holding `firewallFields`.
tallowmarsh::SObject firewallRecord(tallowmarsh::Client& client,
                                    const inventory::Firewall& firewall);

/// The end of a firewall's push: a refused update is an error; a refused create writes
/// its error line and, like a name that could not be read back, is an error. A failed
/// push also writes the record's failure line (logWriteFailure). A push that a stop
/// signal cut short writes nothing and is an Interrupted error.
PushResult firewallVerdict(const FirewallPlan& plan, const RecordOutcome& outcome);

/// Updates or creates the firewall's record, then reads a new record's Name back.
/// Returns `firewallVerdict`.
PushResult writeFirewall(tallowmarsh::Client& client, const FirewallPlan& plan,
                         std::string_view accountId);

} // namespace salesforce
