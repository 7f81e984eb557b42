/*
 * Describes how a tenant's endpoint list is read: each struct's jsonFields table pairs the JSON
 * keys of an endpoint answer with the members they fill, nesting through the tenant, health, OS,
 * person, product and lockdown blocks, and getEndpoints asks for one page of the list and decodes
 * it through getListPage into those structs.
 */
#include "sophos/endpoints.hpp"

#include "sophos/internal.hpp"

namespace sophos {

using platform::json::Fields;

const Fields<EndpointTenant>& EndpointTenant::jsonFields() {
  // The static table is built on the first call, and the same table is returned on every later
  // call.
  static const Fields<EndpointTenant> fields{
      {"id", &EndpointTenant::ID},
      {"name", &EndpointTenant::Name},
  };
  return fields;
}

const Fields<HealthThreats>& HealthThreats::jsonFields() {
  static const Fields<HealthThreats> fields{{"status", &HealthThreats::Status}};
  return fields;
}

const Fields<ServiceDetail>& ServiceDetail::jsonFields() {
  static const Fields<ServiceDetail> fields{
      {"name", &ServiceDetail::Name},
      {"status", &ServiceDetail::Status},
  };
  return fields;
}

const Fields<HealthServices>& HealthServices::jsonFields() {
  // serviceDetails fills the vector of ServiceDetail, whose own table names the keys read from
  // each element.
  static const Fields<HealthServices> fields{
      {"status", &HealthServices::Status},
      {"serviceDetails", &HealthServices::ServiceDetails},
  };
  return fields;
}

const Fields<EndpointHealth>& EndpointHealth::jsonFields() {
  static const Fields<EndpointHealth> fields{
      {"overall", &EndpointHealth::Overall},
      {"threats", &EndpointHealth::Threats},
      {"services", &EndpointHealth::Services},
  };
  return fields;
}

const Fields<EndpointOs>& EndpointOs::jsonFields() {
  using T = EndpointOs;
  // isServer is the field countDevices reads to count an endpoint as a server or as a workstation.
  static const Fields<T> fields{
      {"isServer", &T::IsServer},         {"platform", &T::Platform},         {"name", &T::Name},
      {"majorVersion", &T::MajorVersion}, {"minorVersion", &T::MinorVersion}, {"build", &T::Build},
  };
  return fields;
}

const Fields<EndpointPerson>& EndpointPerson::jsonFields() {
  static const Fields<EndpointPerson> fields{
      {"name", &EndpointPerson::Name},
      {"viaLogin", &EndpointPerson::ViaLogin},
      {"id", &EndpointPerson::ID},
  };
  return fields;
}

const Fields<AssignedProduct>& AssignedProduct::jsonFields() {
  static const Fields<AssignedProduct> fields{
      {"code", &AssignedProduct::Code},
      {"version", &AssignedProduct::Version},
      {"status", &AssignedProduct::Status},
  };
  return fields;
}

const Fields<EndpointLockdown>& EndpointLockdown::jsonFields() {
  static const Fields<EndpointLockdown> fields{
      {"status", &EndpointLockdown::Status},
      {"updateStatus", &EndpointLockdown::UpdateStatus},
  };
  return fields;
}

const Fields<Endpoint>& Endpoint::jsonFields() {
  using T = Endpoint;
  static const Fields<T> fields{
      {"id", &T::ID},
      {"type", &T::Type},
      {"tenant", &T::Tenant},
      {"hostname", &T::Hostname},
      {"health", &T::Health},
      {"os", &T::Os},
      {"ipv4Addresses", &T::Ipv4Addresses},
      {"ipv6Addresses", &T::Ipv6Addresses},
      {"macAddresses", &T::MacAddresses},
      {"associatedPerson", &T::AssociatedPerson},
      {"tamperProtectionEnabled", &T::TamperProtectionEnabled},
      {"assignedProducts", &T::AssignedProducts},
      {"lastSeenAt", &T::LastSeenAt},
      {"lockdown", &T::Lockdown},
  };
  return fields;
}

resultEndpoints getEndpoints(const std::string& AccessToken, const std::string& TenantID,
                             const std::string& APIHost, std::int64_t Page) {
  // pageSize=100 caps each page at 100 endpoints, and pageTotal=true asks for the page count that
  // forEachPage reads from Pages.Total to know when to stop; for example, 250 endpoints give pages
  // 1 to 3.
  const std::string url = APIHost + "/endpoint/v1/endpoints?page=" + std::to_string(Page) +
                          "&pageSize=100&pageTotal=true";
  // The tenant is chosen by the X-Tenant-ID header, not by the URL; a refused or non-JSON page
  // ends the run inside getListPage.
  return getListPage<resultEndpoints>(url, AccessToken, "X-Tenant-ID", TenantID);
}

} // namespace sophos
