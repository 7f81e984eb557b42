/*
 * Maps the JSON of a tenant's firewall list onto the firewall structs and reads it a page at a
 * time. Each jsonFields table pairs keys with members, getFirewalls decodes a page through
 * getListPage and stamps the caller's tenant name on every firewall, and FirewallCluster::Prettier
 * turns a decoded cluster block into French summary text.
 */
#include "sophos/firewalls.hpp"

#include "sophos/internal.hpp"

namespace sophos {

using platform::json::Fields;

const Fields<ClusterPeer>& ClusterPeer::jsonFields() {
  static const Fields<ClusterPeer> fields{
      {"id", &ClusterPeer::ID},
      {"serialNumber", &ClusterPeer::SerialNumber},
  };
  return fields;
}

ClusterSummary FirewallCluster::Prettier() const {
  // Only a block with neither an id nor peers counts as no cluster; an id without peers still
  // gives true, with text that ends at the peers heading.
  if (ID.empty() && Peers.empty())
    return {};
  std::string text = "ID du cluster : " + ID + "\nMode de cluster : " + Mode +
                     "\nStatut du cluster : " + Status + "\n\nPairs du cluster :";
  // Peers are numbered from 1 in list order; with two peers the text gains the (1) ID Firewall and
  // (1) N° de série lines, then the same for (2), and each peer block ends with a newline.
  for (std::size_t i = 0; i < Peers.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    text += "\n(" + n + ") ID Firewall : " + Peers[i].ID + "\n(" + n +
            ") N° de série : " + Peers[i].SerialNumber + "\n";
  }
  return {.clusterEnable = true, .clusterInformations = std::move(text)};
}

const Fields<FirewallCluster>& FirewallCluster::jsonFields() {
  static const Fields<FirewallCluster> fields{
      {"id", &FirewallCluster::ID},
      {"mode", &FirewallCluster::Mode},
      {"status", &FirewallCluster::Status},
      {"peers", &FirewallCluster::Peers},
  };
  return fields;
}

const Fields<FirewallRef>& FirewallRef::jsonFields() {
  static const Fields<FirewallRef> fields{
      {"id", &FirewallRef::ID},
      {"name", &FirewallRef::Name},
  };
  return fields;
}

const Fields<FirewallStatus>& FirewallStatus::jsonFields() {
  static const Fields<FirewallStatus> fields{
      {"managing", &FirewallStatus::Managing},
      {"reporting", &FirewallStatus::Reporting},
      {"connected", &FirewallStatus::Connected},
      {"suspended", &FirewallStatus::Suspended},
  };
  return fields;
}

const Fields<FirewallGeoLocation>& FirewallGeoLocation::jsonFields() {
  static const Fields<FirewallGeoLocation> fields{
      {"latitude", &FirewallGeoLocation::Latitude},
      {"longitude", &FirewallGeoLocation::Longitude},
  };
  return fields;
}

const Fields<FirewallActor>& FirewallActor::jsonFields() {
  using T = FirewallActor;
  static const Fields<T> fields{
      {"id", &T::ID},
      {"type", &T::Type},
      {"name", &T::Name},
      {"accountType", &T::AccountType},
      {"accountId", &T::AccountID},
  };
  return fields;
}

const Fields<Firewall>& Firewall::jsonFields() {
  using T = Firewall;
  // cluster, tenant, group, status, geoLocation, createdBy and updatedBy decode through their own
  // structs' tables, and the three timestamps decode into platform::Timestamp.
  static const Fields<T> fields{
      {"id", &T::ID},
      {"cluster", &T::Cluster},
      {"tenant", &T::Tenant},
      {"serialNumber", &T::SerialNumber},
      {"group", &T::Group},
      {"hostname", &T::Hostname},
      {"name", &T::Name},
      {"externalIpv4Addresses", &T::ExternalIpv4Addresses},
      {"firmwareVersion", &T::FirmwareVersion},
      {"model", &T::Model},
      {"status", &T::Status},
      {"statusChangedAt", &T::StatusChangedAt},
      {"capabilities", &T::Capabilities},
      {"geoLocation", &T::GeoLocation},
      {"createdBy", &T::CreatedBy},
      {"createdAt", &T::CreatedAt},
      {"updatedAt", &T::UpdatedAt},
      {"updatedBy", &T::UpdatedBy},
  };
  return fields;
}

resultFirewalls getFirewalls(const std::string& AccessToken, const std::string& TenantID,
                             const std::string& TenantName, const std::string& APIHost,
                             std::int64_t Page) {
  // Uses the same paging query as the endpoint list: 100 firewalls a page, plus the page total
  // that forEachPage reads.
  const std::string url = APIHost + "/firewall/v1/firewalls?page=" + std::to_string(Page) +
                          "&pageSize=100&pageTotal=true";
  auto page = getListPage<resultFirewalls>(url, AccessToken, "X-Tenant-ID", TenantID);
  // The tenant name from the tenant list replaces whatever name the firewall answer carried, so
  // every firewall on this page shows the same tenant name.
  for (Firewall& firewall : page.Items)
    firewall.Tenant.Name = TenantName;
  return page;
}

} // namespace sophos
