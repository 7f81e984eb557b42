/*
 * Collects the whole partner inventory one tenant at a time. A token and the partner id come
 * first, then the tenant list is read page by page. For each tenant, either its billing usage or
 * its endpoint counts are filled in, and then its firewalls are appended to one shared list. The
 * single access token is reused for every request, and any refused or unreadable page ends the
 * run.
 */
#include "sophos/main.hpp"

#include <cstdint>
#include <unordered_set>

#include "sophos/billing.hpp"
#include "sophos/endpoints.hpp"
#include "sophos/internal.hpp"

namespace sophos {

namespace {

/// Pages through a list: page 1, then every page up to the total that the last page
/// announced (none when it announced no pages block).
template <class Fetch, class Use> void forEachPage(Fetch fetch, Use use) {
  // last starts at 1, so page 1 is always fetched; each answer resets last from its Pages.Total,
  // so a first page announcing 3 pages leads to pages 2 and 3, and a total of 0 stops after page
  // 1.
  for (std::int64_t page = 1, last = 1; page <= last; ++page) {
    auto result = fetch(page);
    last = result.Pages.Total;
    use(result.Items);
  }
}

std::vector<TenantEndpoint> collectTenants(const std::string& accessToken,
                                           const std::string& partnerID,
                                           const platform::Timestamp& runStamp) {
  std::vector<TenantEndpoint> tenants;
  std::unordered_set<std::string> seen;
  forEachPage([&](std::int64_t page) { return getTenants(accessToken, partnerID, page); },
              [&](std::vector<TenantEndpoint>& items) {
                for (TenantEndpoint& tenant : items) {
                  // Tenants without an API host are dropped, since their endpoint and firewall
                  // URLs are built on it; a repeated id keeps only its first appearance.
                  if (tenant.APIHost.empty() || !seen.insert(tenant.ID).second)
                    continue;
                  // Every kept tenant gets the same run stamp, read once before the token is
                  // requested.
                  tenant.LastSeenAt = runStamp;
                  tenants.push_back(std::move(tenant));
                }
              });
  return tenants;
}

void countDevices(const std::string& accessToken, TenantEndpoint& tenant) {
  std::int64_t servers = 0;
  std::int64_t workstations = 0;
  forEachPage(
      [&](std::int64_t page) { return getEndpoints(accessToken, tenant.ID, tenant.APIHost, page); },
      [&](const std::vector<Endpoint>& items) {
        // Each listed endpoint adds one to exactly one of the two counts, chosen by its OS
        // isServer flag.
        for (const Endpoint& endpoint : items)
          ++(endpoint.Os.IsServer ? servers : workstations);
      });
  tenant.ServersCount = servers;
  tenant.WorkstationsCount = workstations;
}

void collectFirewalls(const std::string& accessToken, const TenantEndpoint& tenant,
                      std::vector<Firewall>& firewalls) {
  forEachPage(
      [&](std::int64_t page) {
        return getFirewalls(accessToken, tenant.ID, tenant.Name, tenant.APIHost, page);
      },
      [&](std::vector<Firewall>& items) {
        firewalls.insert(firewalls.end(), std::make_move_iterator(items.begin()),
                         std::make_move_iterator(items.end()));
      });
}

} // namespace

AllData GetAllData(const std::string& SophosID, const std::string& SophosSecret) {
  const platform::Timestamp runStamp = platform::now();
  const std::string accessToken = getToken(SophosID, SophosSecret);
  const std::string partnerID = getPartnerID(accessToken);

  AllData data;
  data.Tenants = collectTenants(accessToken, partnerID, runStamp);
  for (TenantEndpoint& tenant : data.Tenants) {
    // Only a billing type of exactly "usage" reads the billing report; any other value, including
    // an empty one, counts devices instead.
    if (tenant.BillingType == "usage") {
      applyBillingUsage(tenant, getSophosBillingUsage(accessToken, partnerID, tenant.ID));
    } else {
      countDevices(accessToken, tenant);
    }
    // Firewalls are collected for every tenant, whatever its billing type, in tenant order.
    collectFirewalls(accessToken, tenant, data.Firewalls);
  }
  return data;
}

} // namespace sophos
