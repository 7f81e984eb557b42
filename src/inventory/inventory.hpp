#pragma once
// The partner's inventory as the run carries it from Sophos Central to Salesforce:
// plain values, with no trace of either service's wire format.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/time.hpp"

namespace inventory {

/// What a tenant is billed for in one category (servers or workstations).
struct ProductLine {
  std::int64_t count = 0;
  std::string productCode;        ///< empty unless the tenant is billed by usage
  std::string productDescription; ///< empty unless the tenant is billed by usage
};

/// One tenant of the partner with its counts.
struct Tenant {
  std::string id;
  std::string name;
  std::string billingType; ///< as Sophos Central names it: "usage", "term", "trial"...
  ProductLine servers;
  ProductLine workstations;
  platform::Timestamp seenAt; ///< when the run collected it
};

/// One member of a firewall cluster.
struct ClusterPeer {
  std::string id;
  std::string serialNumber;
};

/// The high-availability cluster of a firewall; empty id and no peers when there is none.
struct Cluster {
  std::string id;
  std::string mode;
  std::string status;
  std::vector<ClusterPeer> peers;
};

/// One managed firewall of a tenant.
struct Firewall {
  std::string id;
  std::string tenantId;   ///< the id of the tenant whose list it came from
  std::string tenantName; ///< and its name
  std::string name;
  std::string serialNumber;
  std::string model;
  std::string firmwareVersion;
  std::vector<std::string> externalIpv4Addresses;
  bool connected = false;
  bool suspended = false;
  Cluster cluster;
  platform::Timestamp createdAt;
};

/// Everything one collection yields: the tenants in the order of their first appearance,
/// and the firewalls grouped by tenant in that order.
struct Inventory {
  std::vector<Tenant> tenants;
  std::vector<Firewall> firewalls;
};

} // namespace inventory
