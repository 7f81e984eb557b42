#include "sophos/collect.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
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

Result<std::vector<TenantItem>> collectTenants(const Access& access) {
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

Result<BillingUsage> getBillingUsage(const Access& access, const std::string& tenantId) {
  const std::string url = billingUsageUrl(tenantId, platform::now());
  const std::string authorization = bearer(access.accessToken);
  const Result<platform::Response> answer =
      sendGet(access.transport, url,
              {{"Authorization", authorization}, {"X-Partner-ID", access.partnerId}});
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

Result<void> countDevices(const Access& access, const TenantItem& item, inventory::Tenant& tenant) {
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

Result<void> collectFirewalls(const Access& access, const TenantItem& tenant,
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
Result<void> countTenant(const Access& access, const TenantItem& item, inventory::Tenant& tenant) {
  if (item.billingType != "usage")
    return countDevices(access, item, tenant);
  const Result<BillingUsage> usage = getBillingUsage(access, item.id);
  if (!usage)
    return usage.error();
  applyBillingUsage(tenant, *usage);
  return {};
}

/// Sends through another transport until the tenant's work is no longer wanted; from
/// then on every request fails without being sent.
class StoppableTransport final : public platform::Transport {
public:
  StoppableTransport(platform::Transport& inner, std::function<bool()> stopped)
      : inner_(inner), stopped_(std::move(stopped)) {}

  platform::Response send(const platform::Request& request) override {
    if (stopped_()) {
      platform::Response response;
      response.error = "stopped: the collection failed on an earlier tenant";
      return response;
    }
    return inner_.send(request);
  }

private:
  platform::Transport& inner_;
  std::function<bool()> stopped_;
};

/// What the collection of one tenant yields, with the lines it wrote held back.
struct TenantWork {
  inventory::Tenant tenant;
  std::vector<inventory::Firewall> firewalls;
  std::optional<Error> failure;
  platform::HeldLines lines;
};

void collectTenant(const Access& access, const TenantItem& item,
                   const platform::Timestamp& runStamp, TenantWork& work) {
  const platform::HoldLines hold(work.lines);
  work.tenant = {
      .id = item.id,
      .name = item.name,
      .billingType = item.billingType,
      .servers = {item.serversCount, item.productCodeServer, item.productDescriptionServer},
      .workstations = {item.workstationsCount, item.productCodeWorkstation,
                       item.productDescriptionWorkstation},
      .seenAt = runStamp};
  if (const Result<void> counted = countTenant(access, item, work.tenant); !counted)
    work.failure = counted.error();
  else if (const Result<void> listed = collectFirewalls(access, item, work.firewalls); !listed)
    work.failure = listed.error();
}

/// Collects the tenants, at most `concurrency.current()` at a time, each on one thread
/// with its pages in order. A failed tenant stops the work of every later tenant; the
/// earlier ones go on, since one of them may fail first in tenant order.
std::vector<TenantWork> collectTenantWork(const Access& access,
                                          const std::vector<TenantItem>& items,
                                          const platform::Timestamp& runStamp,
                                          const platform::ConcurrencyLimit& concurrency) {
  std::vector<TenantWork> work(items.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailed{items.size()};
  const auto worker = [&](int slot) {
    // A slot beyond the limit, once lowered, takes no further tenant.
    while (slot < concurrency.current()) {
      const std::size_t index = next++;
      if (index >= items.size() || index > firstFailed)
        return;
      StoppableTransport transport(access.transport, [&, index] { return index > firstFailed; });
      collectTenant({transport, access.accessToken, access.partnerId}, items[index], runStamp,
                    work[index]);
      if (work[index].failure) {
        std::size_t failed = firstFailed;
        while (index < failed && !firstFailed.compare_exchange_weak(failed, index)) {
        }
      }
    }
  };
  const int slots = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(concurrency.current()), items.size()));
  {
    std::vector<std::jthread> threads;
    for (int slot = 0; slot < slots; ++slot)
      threads.emplace_back(worker, slot);
  }
  return work;
}

} // namespace

Result<inventory::Inventory> collectInventory(platform::Transport& transport,
                                              const std::string& clientId,
                                              const std::string& clientSecret,
                                              const platform::ConcurrencyLimit& concurrency) {
  const platform::Timestamp runStamp = platform::now();
  Result<std::string> token = getToken(transport, clientId, clientSecret);
  if (!token)
    return token.error();
  Result<std::string> partnerId = getPartnerId(transport, *token);
  if (!partnerId)
    return partnerId.error();
  const Access access{transport, std::move(token).value(), std::move(partnerId).value()};

  const Result<std::vector<TenantItem>> items = collectTenants(access);
  if (!items)
    return items.error();
  std::vector<TenantWork> work = collectTenantWork(access, *items, runStamp, concurrency);

  // In tenant order, as if collected one at a time: lines, then the first failure.
  inventory::Inventory collected;
  collected.tenants.reserve(work.size());
  std::size_t firewallCount = 0;
  for (TenantWork& tenant : work) {
    tenant.lines.write();
    if (tenant.failure)
      return *tenant.failure;
    firewallCount += tenant.firewalls.size();
  }
  collected.firewalls.reserve(firewallCount);
  for (TenantWork& tenant : work) {
    collected.tenants.push_back(std::move(tenant.tenant));
    std::move(tenant.firewalls.begin(), tenant.firewalls.end(),
              std::back_inserter(collected.firewalls));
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
