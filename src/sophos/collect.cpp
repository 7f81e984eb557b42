#include "sophos/collect.hpp"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "platform/run_log.hpp"
#include "platform/url.hpp"
#include "sophos/access.hpp"

namespace sophos {

using platform::Error;
using platform::Result;

namespace {

std::string pageQuery(std::int64_t page) {
  return "?page=" + std::to_string(page) + "&pageSize=100&pageTotal=true";
}

/// Pages through a list: page 1, then every page up to the total that the last page
/// announced (none when it announced no pages block). Stops at the first failed page.
template <class Fetch, class Use> Result<void> forEachPage(Fetch fetch, Use use) {
  for (std::int64_t page = 1, last = 1; page <= last; ++page) {
    auto result = fetch(page);
    if (!result)
      return result.error();
    last = result->pages.total;
    use(result->items);
  }
  return {};
}

Result<std::vector<TenantItem>> collectTenants(Access& access) {
  std::vector<TenantItem> tenants;
  std::unordered_set<std::string> seen;
  const Result<void> paged = forEachPage(
      [&](std::int64_t page) {
        return getListPage<TenantPage>(
            access, std::string(kGlobalApiUrl) + "/partner/v1/tenants" + pageQuery(page),
            "X-Partner-ID", access.partnerId);
      },
      [&](std::vector<TenantItem>& items) {
        for (TenantItem& tenant : items) {
          if (tenant.apiHost.empty() || !seen.insert(tenant.id).second)
            continue;
          tenants.push_back(std::move(tenant));
        }
      });
  if (!paged)
    return paged.error();
  return tenants;
}

Result<BillingUsage> getBillingUsage(Access& access, const std::string& tenantId) {
  const std::string url = billingUsageUrl(tenantId, platform::now());
  const Result<platform::Response> answer =
      sendAuthorizedGet(access, url, {{"X-Partner-ID", access.partnerId}});
  if (!answer)
    return answer.error();
  if (!answer->isSuccess()) {
    platform::logFormatted(platform::Level::Error,
                           "request billing from account '%v' through an error : '%v'", tenantId,
                           answer->body);
    return refusedAnswer(url, answer->status);
  }
  // Usage counts are never taken from a partial answer: any value that does not fit fails.
  BillingUsage usage;
  if (const Result<void> decoded = platform::json::decode(answer->body, usage); !decoded) {
    platform::logFormatted(platform::Level::Error, "unmarshall result billing failed : %v",
                           decoded.error().message());
    return unreadableAnswer(url, decoded.error().message());
  }
  return usage;
}

Result<void> countDevices(Access& access, const TenantItem& item, inventory::Tenant& tenant) {
  std::int64_t servers = 0;
  std::int64_t workstations = 0;
  const Result<void> paged = forEachPage(
      [&](std::int64_t page) {
        return getListPage<EndpointPage>(access,
                                         item.apiHost + "/endpoint/v1/endpoints" + pageQuery(page),
                                         "X-Tenant-ID", item.id);
      },
      [&](const std::vector<EndpointItem>& items) {
        for (const EndpointItem& endpoint : items)
          ++(endpoint.os.isServer ? servers : workstations);
      });
  if (!paged)
    return paged.error();
  tenant.servers.count = servers;
  tenant.workstations.count = workstations;
  return {};
}

inventory::Firewall toFirewall(FirewallItem&& item, const std::string& tenantName) {
  inventory::Cluster cluster{
      std::move(item.cluster.id), std::move(item.cluster.mode), std::move(item.cluster.status), {}};
  for (ClusterPeerItem& peer : item.cluster.peers)
    cluster.peers.push_back({std::move(peer.id), std::move(peer.serialNumber)});
  return {.id = std::move(item.id),
          .tenantName = tenantName,
          .name = std::move(item.name),
          .serialNumber = std::move(item.serialNumber),
          .model = std::move(item.model),
          .firmwareVersion = std::move(item.firmwareVersion),
          .externalIpv4Addresses = std::move(item.externalIpv4Addresses),
          .connected = item.status.connected,
          .suspended = item.status.suspended,
          .cluster = std::move(cluster),
          .createdAt = std::move(item.createdAt)};
}

Result<void> collectFirewalls(Access& access, const TenantItem& tenant,
                              std::vector<inventory::Firewall>& firewalls) {
  return forEachPage(
      [&](std::int64_t page) {
        return getListPage<FirewallPage>(
            access, tenant.apiHost + "/firewall/v1/firewalls" + pageQuery(page), "X-Tenant-ID",
            tenant.id);
      },
      [&](std::vector<FirewallItem>& items) {
        for (FirewallItem& item : items)
          firewalls.push_back(toFirewall(std::move(item), tenant.name));
      });
}

/// The tenant's counts: from last month's billing when billed by usage, else its devices.
Result<void> countTenant(Access& access, const TenantItem& item, inventory::Tenant& tenant) {
  if (item.billingType != "usage")
    return countDevices(access, item, tenant);
  const Result<BillingUsage> usage = getBillingUsage(access, item.id);
  if (!usage)
    return usage.error();
  applyBillingUsage(tenant, *usage);
  return {};
}

} // namespace

Result<inventory::Inventory> collectInventory(platform::Transport& transport,
                                              const std::string& clientId,
                                              const std::string& clientSecret) {
  const platform::Timestamp runStamp = platform::now();
  Result<std::string> token = getToken(transport, clientId, clientSecret);
  if (!token)
    return token.error();
  Access access{transport, clientId, clientSecret, std::move(token).value(), {}};
  Result<std::string> partnerId = getPartnerId(access);
  if (!partnerId)
    return partnerId.error();
  access.partnerId = std::move(partnerId).value();

  const Result<std::vector<TenantItem>> items = collectTenants(access);
  if (!items)
    return items.error();
  inventory::Inventory collected;
  for (const TenantItem& item : *items) {
    inventory::Tenant tenant{
        .id = item.id,
        .name = item.name,
        .billingType = item.billingType,
        .servers = {item.serversCount, item.productCodeServer, item.productDescriptionServer},
        .workstations = {item.workstationsCount, item.productCodeWorkstation,
                         item.productDescriptionWorkstation},
        .seenAt = runStamp};
    if (const Result<void> counted = countTenant(access, item, tenant); !counted)
      return counted.error();
    if (const Result<void> listed = collectFirewalls(access, item, collected.firewalls); !listed)
      return listed.error();
    collected.tenants.push_back(std::move(tenant));
  }
  return collected;
}

std::string billingUsageUrl(const std::string& tenantId, const platform::Timestamp& today) {
  const bool january = today.month == 1;
  const int year = january ? today.year - 1 : today.year;
  const int month = january ? 12 : today.month - 1;
  return std::string(kGlobalApiUrl) + "/partner/v1/billing/usage/" + std::to_string(year) + "/" +
         std::to_string(month) + "?pageSize=1000&accountId=" + platform::queryEscape(tenantId) +
         "&pageTotal=true";
}

void applyBillingUsage(inventory::Tenant& tenant, const BillingUsage& usage) {
  for (const BillingLine& line : usage.items) {
    inventory::ProductLine& target =
        line.productGroup == "Server" ? tenant.servers : tenant.workstations;
    target = {line.billableQuantity, line.productCode, line.productDescription};
  }
}

} // namespace sophos
