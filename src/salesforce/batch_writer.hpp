#pragma once
// Carrying out a write plan through sObject Collections: up to a batch's worth of
// records per request, with the same lines and outcome as one request per record.

#include <cstddef>

#include "salesforce/plan.hpp"
#include "salesforce/writer.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce {

/// Writes every record of `plan`, at most `batchSize` records per request (1 to
/// tallowmarsh::kCollectionLimit): the subscription records (updates, then creates, then
/// one read of the new Names per batch), then the firewall records likewise. A tenant or
/// firewall whose record was refused sends nothing more, as one request per record
/// would; every other one goes on, and each gets the verdict (lines and result) of one
/// request per record. A request refused as a whole is a refusal of each of its records.
/// After a stop signal, no further request goes out. `progress` is told of each batch of
/// updates or creates sent.
WriteResult writePlanInBatches(tallowmarsh::Client& client, const WritePlan& plan,
                               std::size_t batchSize, WriteProgress& progress);

} // namespace salesforce
