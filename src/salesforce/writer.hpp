#pragma once
// Carrying out a write plan: one request per record, in the plan's order. The verdicts
// on what Salesforce did (subscriptions.hpp, firewalls.hpp) are shared with any other
// way of sending the same writes, so that each gives the same lines and outcome.

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "salesforce/plan.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce {

/// What Salesforce did with one record of a plan.
struct RecordOutcome {
  bool written = false; ///< the update or the create was accepted
  std::string id;       ///< after a create: the new record's id
  std::string name;     ///< after a create: the Name read back; empty when it could not be read
};

/// Writes every record of `plan`: each tenant's records, then each firewall's, one
/// request each. Stops at the first tenant or firewall whose writes were refused, with
/// its error (the lines it needs are written); the writes made before it stay.
platform::Result<void> writePlan(tallowmarsh::Client& client, const WritePlan& plan);

/// Sends `record`'s fields to the existing record `id` (nothing is sent without an id).
RecordOutcome updateRecord(tallowmarsh::SObject record, std::string_view id);

/// Creates `record` in the account `accountId`.
RecordOutcome createRecord(tallowmarsh::SObject record, std::string_view accountId);

/// Reads the Name that Salesforce gave the new record of `object` that `outcome` holds.
void readBackName(tallowmarsh::Client& client, std::string_view object, RecordOutcome& outcome);

} // namespace salesforce
