#pragma once
// The partner's inventory as the run carries it from Sophos Central to Salesforce:
// plain values, with no trace of either service's wire format.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/time.hpp"

namespace inventory {

/// What a tenant is billed for in one category (servers or workstations).
struct ProductLine {
  std::int64_t count = 0;
  std::string productCode;        ///< empty unless the tenant is billed by usage
  std::string productDescription; ///< empty unless the tenant is billed by usage
};

/// One tenant of the partner with its counts, and what of it this run could not collect:
/// the records in doubt are left as they are.
struct Tenant {
  std::string id;
  std::string name;
  std::string billingType; ///< as Sophos Central names it: "usage", "term", "trial"...
  ProductLine servers;
  ProductLine workstations;
  platform::Timestamp seenAt; ///< when the run collected it
  /// Billed by usage, and last month's billing report is not published yet: its counts
  /// are not known, and not a failure.
  bool billingNotPublished = false;
  std::optional<platform::Error> countsFailure;    ///< why its counts are in doubt
  std::optional<platform::Error> firewallsFailure; ///< why its firewall list is in doubt

  /// Whether its counts are to be written this run.
  bool countsKnown() const { return !billingNotPublished && !countsFailure; }
  bool failed() const { return countsFailure || firewallsFailure; }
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
/// and the firewalls grouped by tenant in that order (none of a tenant whose firewall list
/// failed; each firewall id once).
struct Inventory {
  std::vector<Tenant> tenants;
  std::vector<Firewall> firewalls;
  /// The ids of the tenants listed without an API host, which are not collected: their
  /// records are still those of a tenant that exists.
  std::vector<std::string> tenantsWithoutApiHost;

  /// The first failure in tenant order (a tenant's counts before its firewalls), if any.
  const platform::Error* firstFailure() const {
    for (const Tenant& tenant : tenants)
      if (tenant.failed())
        return tenant.countsFailure ? &*tenant.countsFailure : &*tenant.firewallsFailure;
    return nullptr;
  }
  std::int64_t failedTenants() const {
    std::int64_t failed = 0;
    for (const Tenant& tenant : tenants)
      failed += tenant.failed() ? 1 : 0;
    return failed;
  }
  /// Whether some tenant's firewall list failed: the firewalls are then not all known.
  bool firewallListFailed() const {
    for (const Tenant& tenant : tenants)
      if (tenant.firewallsFailure)
        return true;
    return false;
  }
};

} // namespace inventory
