#pragma once
// A tenant's managed firewalls, with the summary text of a firewall's cluster block.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/time.hpp"
#include "sophos/tenants.hpp"

namespace sophos {

/// One member of a firewall cluster.
struct ClusterPeer {
  std::string ID;
  std::string SerialNumber;

  static const platform::json::Fields<ClusterPeer>& jsonFields();
};

/// What `FirewallCluster::Prettier` gives: whether a cluster is set, and its summary.
struct ClusterSummary {
  bool clusterEnable = false;
  std::string clusterInformations;
};

/// The high-availability cluster block of a firewall.
struct FirewallCluster {
  std::string ID;
  std::string Mode;
  std::string Status;
  std::vector<ClusterPeer> Peers;

  /// No cluster (empty id and no peers): false and "". Otherwise true and the French
  /// summary: id, mode, status, then each peer's id and serial number, numbered from 1.
  ClusterSummary Prettier() const;

  static const platform::json::Fields<FirewallCluster>& jsonFields();
};

/// An id with a name (the tenant or group of a firewall).
struct FirewallRef {
  std::string ID;
  std::string Name;

  static const platform::json::Fields<FirewallRef>& jsonFields();
};

/// The connection state of a firewall.
struct FirewallStatus {
  std::string Managing;
  std::string Reporting;
  bool Connected = false;
  bool Suspended = false;

  static const platform::json::Fields<FirewallStatus>& jsonFields();
};

/// Where a firewall stands.
struct FirewallGeoLocation {
  std::string Latitude;
  std::string Longitude;

  static const platform::json::Fields<FirewallGeoLocation>& jsonFields();
};

/// Who created or last updated a firewall.
struct FirewallActor {
  std::string ID;
  std::string Type;
  std::string Name;
  std::string AccountType;
  std::string AccountID;

  static const platform::json::Fields<FirewallActor>& jsonFields();
};

/// One managed firewall of a tenant; `Tenant.Name` is the name of the tenant whose list
/// it came from.
struct Firewall {
  std::string ID;
  FirewallCluster Cluster;
  FirewallRef Tenant;
  std::string SerialNumber;
  FirewallRef Group;
  std::string Hostname;
  std::string Name;
  std::vector<std::string> ExternalIpv4Addresses;
  std::string FirmwareVersion;
  std::string Model;
  FirewallStatus Status;
  platform::Timestamp StatusChangedAt;
  std::vector<std::string> Capabilities;
  FirewallGeoLocation GeoLocation;
  FirewallActor CreatedBy;
  platform::Timestamp CreatedAt;
  platform::Timestamp UpdatedAt;
  FirewallActor UpdatedBy;

  static const platform::json::Fields<Firewall>& jsonFields();
};

/// One page of a tenant's firewall list.
using resultFirewalls = ListPage<Firewall>;

/// Page `Page` of the firewall list of tenant `TenantID` at `APIHost`, decoded (type
/// mismatches ignored), each firewall's `Tenant.Name` set to `TenantName`. A refused page
/// or a body that is not JSON is fatal.
resultFirewalls getFirewalls(const std::string& AccessToken, const std::string& TenantID,
                             const std::string& TenantName, const std::string& APIHost,
                             std::int64_t Page);

} // namespace sophos
