#pragma once
// Carrying out a write plan through sObject Collections: up to a batch's worth of
// records per request, with the same lines and outcome as one request per record.

#include <cstddef>

#include "platform/result.hpp"
#include "salesforce/plan.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce {

/// Writes every record of `plan`, at most `batchSize` records per request (1 to
/// tallowmarsh::kCollectionLimit): the subscription records (updates, then creates, then
/// one read of the new Names per batch), then the firewall records likewise. After the
/// first tenant, then firewall, in plan order whose writes were refused, no record of a
/// later one is sent; its verdict (the lines and error of one request per record) is
/// returned. Records accepted before, in its batches or in earlier steps, stay written.
/// A request refused as a whole counts as a refusal of its first record, the others
/// unsent.
platform::Result<void> writePlanInBatches(tallowmarsh::Client& client, const WritePlan& plan,
                                          std::size_t batchSize);

} // namespace salesforce
