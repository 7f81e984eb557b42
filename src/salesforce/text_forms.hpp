#pragma once
// The texts that the inventory takes in Salesforce fields.

#include <string>

#include "inventory/inventory.hpp"
#include "platform/time.hpp"

namespace salesforce {

/// "YYYY-MM-DDTHH:MM:SSZ": the instant in UTC, whatever zone the value was read in.
std::string salesforceTime(const platform::Timestamp& t);

/// Whether a firewall is clustered, and the French summary of its cluster.
struct ClusterSummary {
  bool enabled = false;
  std::string text;
};

/// No cluster (empty id and no peers): false and "". Otherwise true and the summary: id,
/// mode, status, then each peer's id and serial number, numbered from 1.
ClusterSummary clusterSummary(const inventory::Cluster& cluster);

} // namespace salesforce
