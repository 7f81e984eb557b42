#pragma once
// A tenant's managed devices, counted as servers and workstations for tenants that are
// not billed by usage.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/time.hpp"
#include "sophos/tenants.hpp"

namespace sophos {

/// The tenant an endpoint belongs to.
struct EndpointTenant {
  std::string ID;
  std::string Name;

  static const platform::json::Fields<EndpointTenant>& jsonFields();
};

/// The threat status of an endpoint.
struct HealthThreats {
  std::string Status;

  static const platform::json::Fields<HealthThreats>& jsonFields();
};

/// One service of an endpoint and its status.
struct ServiceDetail {
  std::string Name;
  std::string Status;

  static const platform::json::Fields<ServiceDetail>& jsonFields();
};

/// The services' overall status and each service's.
struct HealthServices {
  std::string Status;
  std::vector<ServiceDetail> ServiceDetails;

  static const platform::json::Fields<HealthServices>& jsonFields();
};

/// The health of an endpoint.
struct EndpointHealth {
  std::string Overall;
  HealthThreats Threats;
  HealthServices Services;

  static const platform::json::Fields<EndpointHealth>& jsonFields();
};

/// The operating system of an endpoint; `IsServer` decides how it is counted.
struct EndpointOs {
  bool IsServer = false;
  std::string Platform;
  std::string Name;
  std::int64_t MajorVersion = 0;
  std::int64_t MinorVersion = 0;
  std::int64_t Build = 0;

  static const platform::json::Fields<EndpointOs>& jsonFields();
};

/// The person last associated with an endpoint.
struct EndpointPerson {
  std::string Name;
  std::string ViaLogin;
  std::string ID;

  static const platform::json::Fields<EndpointPerson>& jsonFields();
};

/// A product installed on an endpoint.
struct AssignedProduct {
  std::string Code;
  std::string Version;
  std::string Status;

  static const platform::json::Fields<AssignedProduct>& jsonFields();
};

/// The lockdown state of an endpoint.
struct EndpointLockdown {
  std::string Status;
  std::string UpdateStatus;

  static const platform::json::Fields<EndpointLockdown>& jsonFields();
};

/// One managed device of a tenant.
struct Endpoint {
  std::string ID;
  std::string Type;
  EndpointTenant Tenant;
  std::string Hostname;
  EndpointHealth Health;
  EndpointOs Os;
  std::vector<std::string> Ipv4Addresses;
  std::vector<std::string> Ipv6Addresses;
  std::vector<std::string> MacAddresses;
  EndpointPerson AssociatedPerson;
  bool TamperProtectionEnabled = false;
  std::vector<AssignedProduct> AssignedProducts;
  platform::Timestamp LastSeenAt;
  EndpointLockdown Lockdown;

  static const platform::json::Fields<Endpoint>& jsonFields();
};

/// One page of a tenant's endpoint list.
using resultEndpoints = ListPage<Endpoint>;

/// Page `Page` of the endpoint list of tenant `TenantID` at `APIHost`, decoded (type
/// mismatches ignored). A refused page or a body that is not JSON is fatal.
resultEndpoints getEndpoints(const std::string& AccessToken, const std::string& TenantID,
                             const std::string& APIHost, std::int64_t Page);

} // namespace sophos
