/*
 * Maps the partner tenant-list JSON onto TenantEndpoint, its owner blocks and the paging block,
 * then fetches one page of that list from the global API address with the partner header.
 * TenantEndpoint's table also maps the Sf* members to sf_-prefixed keys, next to the Sophos
 * Central keys. getTenants returns a single page, so walking all pages is up to the caller.
 */
#include "sophos/tenants.hpp"

#include "sophos/internal.hpp"

namespace sophos {

using platform::json::Fields;

const Fields<TenantPartner>& TenantPartner::jsonFields() {
  static const Fields<TenantPartner> fields{{"id", &TenantPartner::ID}};
  return fields;
}

const Fields<TenantOrganization>& TenantOrganization::jsonFields() {
  static const Fields<TenantOrganization> fields{{"id", &TenantOrganization::ID}};
  return fields;
}

const Fields<TenantEndpoint>& TenantEndpoint::jsonFields() {
  using T = TenantEndpoint;
  // ServersCount and WorkstationsCount are plain int64_t here, unlike the RawValue counts of
  // TenantItem. A count the reader cannot take as an integer is ignored and leaves 0.
  static const Fields<T> fields{
      {"sf_id_workstation", &T::SfIDWorkstation},
      {"sf_id_server", &T::SfIDServer},
      {"sf_name_workstation", &T::SfNameWorkstation},
      {"sf_name_server", &T::SfNameServer},
      {"sf_account_id", &T::SfAccountID},
      {"sf_abonnement_id", &T::SfAbonnementID},
      {"id", &T::ID},
      {"name", &T::Name},
      {"dataGeography", &T::DataGeography},
      {"serversCount", &T::ServersCount},
      {"workstationsCount", &T::WorkstationsCount},
      {"productDescriptionServer", &T::ProductDescriptionServer},
      {"productDescriptionWorkstation", &T::ProductDescriptionWorkstation},
      {"productCodeServer", &T::ProductCodeServer},
      {"productCodeWorkstation", &T::ProductCodeWorkstation},
      {"dataRegion", &T::DataRegion},
      {"billingType", &T::BillingType},
      {"partner", &T::Partner},
      {"organization", &T::Organization},
      {"apiHost", &T::APIHost},
      {"lastSeenAt", &T::LastSeenAt},
  };
  return fields;
}

const Fields<pageIndex>& pageIndex::jsonFields() {
  // Total is the only paging value the header documents a default meaning for; Current, Size and
  // MaxSize simply stay 0 when absent.
  static const Fields<pageIndex> fields{
      {"current", &pageIndex::Current},
      {"size", &pageIndex::Size},
      {"maxSize", &pageIndex::MaxSize},
      {"total", &pageIndex::Total},
  };
  return fields;
}

SophosTenants getTenants(const std::string& AccessToken, const std::string& PartnerID,
                         std::int64_t Page) {
  // For Page 2 the path ends "/partner/v1/tenants?page=2&pageSize=100&pageTotal=true". The page
  // size is fixed at 100, and pageTotal=true asks for the total in the paging block.
  const std::string url = std::string(globalAPIBaseURL) +
                          "/partner/v1/tenants?page=" + std::to_string(Page) +
                          "&pageSize=100&pageTotal=true";
  // Partner-level calls name the partner in the X-Partner-ID header rather than in the path.
  return getListPage<SophosTenants>(url, AccessToken, "X-Partner-ID", PartnerID);
}

} // namespace sophos
