#include "sophos/collect.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/run_log.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "sophos/access.hpp"

namespace sophos {

using platform::Error;
using platform::Result;
using platform::Task;

namespace {

/// No list is read past this page, whatever its pages block claims.
constexpr std::int64_t kMaxPages = 10'000;

std::string pageQuery(std::int64_t page) {
  return "?page=" + std::to_string(page) + "&pageSize=100&pageTotal=true";
}

/// Pages through the list at `listUrl`: page 1, then every page up to the total that the
/// last page announced, until the first page without items. Stops at the first failed
/// page; a list that still has items and claims more after kMaxPages pages is an error.
template <class Page, class Use>
Task<Result<void>> forEachPage(Access& access, const std::string& listUrl, std::string_view key,
                               std::string_view value, Use use) {
  for (std::int64_t page = 1, last = 1; page <= last; ++page) {
    Result<Page> result = co_await getListPage<Page>(access, listUrl + pageQuery(page), key, value);
    if (!result)
      co_return result.error();
    if (result->items.empty())
      co_return Result<void>();
    if (page == kMaxPages && result->pages.total > kMaxPages)
      co_return Error(platform::ErrorKind::TooLarge,
                      "La liste '" + listUrl + "' de Sophos Central dépasse " +
                          std::to_string(kMaxPages) + " pages : elle n'est pas lue plus loin");
    last = result->pages.total;
    use(result->items);
  }
  co_return Result<void>();
}

Result<void> checkApiHosts(const std::vector<TenantItem>& tenants) {
  for (const TenantItem& tenant : tenants) {
    if (!isSophosCentralAddress(tenant.apiHost))
      return Error(platform::ErrorKind::Invalid,
                   "Le tenant '" + tenant.id + "' a une adresse d'API refusée : '" +
                       platform::schemeAndHost(tenant.apiHost) +
                       "' (https:// et un hôte en .sophos.com attendus)");
  }
  return {};
}

Task<Result<std::vector<TenantItem>>> collectTenants(Access& access) {
  std::vector<TenantItem> tenants;
  std::unordered_set<std::string> seen;
  const Result<void> paged = co_await forEachPage<TenantPage>(
      access, std::string(kGlobalApiUrl) + "/partner/v1/tenants", "X-Partner-ID", access.partnerId,
      [&](std::vector<TenantItem>& items) {
        for (TenantItem& tenant : items) {
          if (tenant.apiHost.empty() || !seen.insert(tenant.id).second)
            continue;
          tenants.push_back(std::move(tenant));
        }
      });
  if (!paged)
    co_return paged.error();
  if (const Result<void> checked = checkApiHosts(tenants); !checked)
    co_return checked.error();
  co_return tenants;
}

Task<Result<BillingUsage>> getBillingUsage(Access& access, const std::string& tenantId) {
  const std::string url = billingUsageUrl(tenantId, platform::now());
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  headers.emplace_back("X-Partner-ID", access.partnerId);
  const Result<platform::Response> answer =
      co_await sendAuthorizedGet(access, url, std::move(headers));
  if (!answer)
    co_return answer.error();
  if (!answer->isSuccess()) {
    platform::logFormattedTo(access.lines, platform::Level::Error,
                             "request billing from account '%v' through an error : '%v'", tenantId,
                             answer->body);
    co_return refusedAnswer(url, answer->status);
  }
  // Usage counts are never taken from a partial answer: any value that does not fit fails.
  BillingUsage usage;
  if (const Result<void> decoded = platform::json::decode(answer->body, usage); !decoded) {
    platform::logFormattedTo(access.lines, platform::Level::Error,
                             "unmarshall result billing failed : %v", decoded.error().message());
    co_return unreadableAnswer(url, decoded.error().message());
  }
  co_return usage;
}

Task<Result<void>> countDevices(Access& access, const TenantItem& item, inventory::Tenant& tenant) {
  std::int64_t servers = 0;
  std::int64_t workstations = 0;
  const Result<void> paged = co_await forEachPage<EndpointPage>(
      access, item.apiHost + "/endpoint/v1/endpoints", "X-Tenant-ID", item.id,
      [&](const std::vector<EndpointItem>& items) {
        for (const EndpointItem& endpoint : items)
          ++(endpoint.os.isServer ? servers : workstations);
      });
  if (!paged)
    co_return paged.error();
  tenant.servers.count = servers;
  tenant.workstations.count = workstations;
  co_return Result<void>();
}

inventory::Firewall toFirewall(FirewallItem&& item, const TenantItem& tenant) {
  inventory::Cluster cluster{
      std::move(item.cluster.id), std::move(item.cluster.mode), std::move(item.cluster.status), {}};
  for (ClusterPeerItem& peer : item.cluster.peers)
    cluster.peers.push_back({std::move(peer.id), std::move(peer.serialNumber)});
  return {.id = std::move(item.id),
          .tenantId = tenant.id,
          .tenantName = tenant.name,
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

Task<Result<void>> collectFirewalls(Access& access, const TenantItem& tenant,
                                    std::vector<inventory::Firewall>& firewalls) {
  co_return co_await forEachPage<FirewallPage>(
      access, tenant.apiHost + "/firewall/v1/firewalls", "X-Tenant-ID", tenant.id,
      [&](std::vector<FirewallItem>& items) {
        for (FirewallItem& item : items)
          firewalls.push_back(toFirewall(std::move(item), tenant));
      });
}

/// The tenant's counts: from last month's billing when billed by usage, else its devices.
Task<Result<void>> countTenant(Access& access, const TenantItem& item, inventory::Tenant& tenant) {
  if (item.billingType != "usage")
    co_return co_await countDevices(access, item, tenant);
  const Result<BillingUsage> usage = co_await getBillingUsage(access, item.id);
  if (!usage)
    co_return usage.error();
  applyBillingUsage(tenant, *usage);
  co_return Result<void>();
}

/// Sends through another transport until the tenant's work is no longer wanted; from
/// then on every request fails without being sent.
class StoppableTransport final : public platform::Transport {
public:
  StoppableTransport(platform::Transport& inner, std::function<bool()> stopped)
      : Transport(inner.stopSignal()), inner_(inner), stopped_(std::move(stopped)) {}

  Task<platform::Response> sendAsync(const platform::Request& request,
                                     platform::TransferLoop& loop) override {
    if (stopped_())
      co_return stoppedResponse();
    co_return co_await inner_.sendAsync(request, loop);
  }

private:
  static platform::Response stoppedResponse() {
    platform::Response response;
    response.error = "stopped: the collection failed on an earlier tenant";
    return response;
  }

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

Task<void> collectTenant(Access& access, const TenantItem& item,
                         const platform::Timestamp& runStamp, TenantWork& work) {
  work.tenant = {
      .id = item.id,
      .name = item.name,
      .billingType = item.billingType,
      .servers = {item.serversCount, item.productCodeServer, item.productDescriptionServer},
      .workstations = {item.workstationsCount, item.productCodeWorkstation,
                       item.productDescriptionWorkstation},
      .seenAt = runStamp};
  if (const Result<void> counted = co_await countTenant(access, item, work.tenant); !counted)
    work.failure = counted.error();
  else if (const Result<void> listed = co_await collectFirewalls(access, item, work.firewalls);
           !listed)
    work.failure = listed.error();
}

/// The tenants to collect, and how far the collection got.
struct TenantQueue {
  const Access& access;
  const std::vector<TenantItem>& items;
  const platform::Timestamp& runStamp;
  const platform::ConcurrencyLimit& concurrency;
  std::vector<TenantWork> work;
  std::size_t next = 0;
  std::size_t firstFailed;
};

/// One of the collection's slots: takes the next tenant, while the slot is within the
/// limit (once lowered, a slot beyond it takes no further tenant). A failed tenant stops
/// the work of every later tenant; the earlier ones go on, since one of them may fail
/// first in tenant order.
Task<void> collectInSlot(TenantQueue& queue, int slot) {
  while (slot < queue.concurrency.current()) {
    const std::size_t index = queue.next++;
    if (index >= queue.items.size() || index > queue.firstFailed)
      co_return;
    const std::size_t& firstFailed = queue.firstFailed;
    StoppableTransport transport(queue.access.transport,
                                 [&firstFailed, index] { return index > firstFailed; });
    Access tenantAccess{transport, queue.access.token, queue.access.partnerId, queue.access.loop,
                        &queue.work[index].lines};
    co_await collectTenant(tenantAccess, queue.items[index], queue.runStamp, queue.work[index]);
    if (queue.work[index].failure)
      queue.firstFailed = std::min(queue.firstFailed, index);
  }
}

/// Collects the tenants, at most `concurrency.current()` at a time, each with its pages
/// in order, all driven by the access's loop on this thread.
std::vector<TenantWork> collectTenantWork(const Access& access,
                                          const std::vector<TenantItem>& items,
                                          const platform::Timestamp& runStamp,
                                          const platform::ConcurrencyLimit& concurrency) {
  TenantQueue queue{
      access, items, runStamp, concurrency, std::vector<TenantWork>(items.size()), 0, items.size()};
  const int slots = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(concurrency.current()), items.size()));
  std::vector<Task<void>> running;
  for (int slot = 0; slot < slots; ++slot)
    running.push_back(collectInSlot(queue, slot));
  access.loop.runAll(running);
  return std::move(queue.work);
}

} // namespace

Result<inventory::Inventory> collectInventory(platform::Transport& transport,
                                              const std::string& clientId,
                                              const std::string& clientSecret,
                                              const platform::ConcurrencyLimit& concurrency) {
  const platform::Timestamp runStamp = platform::now();
  platform::TransferLoop loop(transport.stopSignal());
  Result<std::string> token = loop.run(getToken(transport, clientId, clientSecret, loop, nullptr));
  if (!token)
    return token.error();
  AccessToken sharedToken(clientId, clientSecret, std::move(token).value());
  Access access{transport, sharedToken, {}, loop, nullptr};
  Result<std::string> partnerId = loop.run(getPartnerId(access));
  if (!partnerId)
    return partnerId.error();
  access.partnerId = std::move(partnerId).value();

  const Result<std::vector<TenantItem>> items = loop.run(collectTenants(access));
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
