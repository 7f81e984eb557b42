#include "sophos/collect.hpp"

#include <algorithm>
#include <cstdint>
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
using platform::ErrorKind;
using platform::Result;
using platform::Task;

namespace {

/// No list is read past this page, whatever its pages block claims.
constexpr std::int64_t kMaxPages = 10'000;

/// The most of an unusable value that an error names.
constexpr std::size_t kShownValueBytes = 40;

/// Where the pages of one list are, by key and by number.
struct ListAddress {
  std::string url;        ///< the list, without query
  std::string firstQuery; ///< the query of its first page
  std::string keyQuery;   ///< the query of a page asked by key, before the URL-encoded key
  /// Without a next key, the pages up to the announced total are asked by number.
  bool pagedByNumber = true;
};

std::string pageQuery(std::int64_t page) {
  return "?page=" + std::to_string(page) + "&pageSize=100&pageTotal=true";
}

/// A list of 100 items a page, asked by page number or by key.
ListAddress pagedList(std::string url) {
  return {std::move(url), pageQuery(1), "?pageSize=100&pageTotal=true&pageFromKey=", true};
}

Error tooManyPages(const std::string& listUrl) {
  return Error(ErrorKind::TooLarge, "La liste '" + listUrl + "' de Sophos Central dépasse " +
                                        std::to_string(kMaxPages) +
                                        " pages : elle n'est pas lue plus loin");
}

Error repeatedKey(const std::string& listUrl) {
  return Error(ErrorKind::Unreadable, "La liste '" + listUrl +
                                          "' de Sophos Central redonne une clé de page déjà "
                                          "suivie : elle n'est pas lue plus loin");
}

/// Pages through `list`: its first page, then the page that each answer's next key names,
/// until an answer without one; an answer without a next key before any was followed
/// leads to the pages by number up to its total, when the list is paged by number. Stops
/// at the first page without items, at the first failed page (`getPage(url)`), and at a
/// key already followed; a list that still has items and more pages after kMaxPages
/// pages is an error.
template <class GetPage, class Use>
Task<Result<void>> forEachPage(const ListAddress& list, GetPage getPage, Use use) {
  std::unordered_set<std::string> keysFollowed;
  std::string query = list.firstQuery;
  for (std::int64_t page = 1;; ++page) {
    auto result = co_await getPage(list.url + query);
    if (!result)
      co_return result.error();
    if (result->items.empty())
      co_return Result<void>();
    const std::string& nextKey = result->pages.nextKey;
    const bool byNumber = keysFollowed.empty() && list.pagedByNumber;
    const bool more = !nextKey.empty() || (byNumber && page < result->pages.total);
    if (more && page == kMaxPages)
      co_return tooManyPages(list.url);
    use(result->items);
    if (!more)
      co_return Result<void>();
    if (nextKey.empty()) {
      query = pageQuery(page + 1);
    } else if (keysFollowed.insert(nextKey).second) {
      query = list.keyQuery + platform::queryEscape(nextKey);
    } else {
      co_return repeatedKey(list.url);
    }
  }
}

/// Pages through a list of the partner or of a tenant, `key` = `value` its header.
template <class Page, class Use>
Task<Result<void>> forEachListPage(Access& access, const ListAddress& list, std::string_view key,
                                   std::string_view value, Use use) {
  co_return co_await forEachPage(
      list,
      [&access, key, value](const std::string& url) {
        return getListPage<Page>(access, url, key, value);
      },
      use);
}

Result<void> checkApiHosts(const std::vector<TenantItem>& tenants) {
  for (const TenantItem& tenant : tenants) {
    if (!isSophosCentralAddress(tenant.apiHost))
      return Error(ErrorKind::Invalid, "Le tenant '" + tenant.id +
                                           "' a une adresse d'API refusée : '" +
                                           platform::schemeAndHost(tenant.apiHost) +
                                           "' (https:// et un hôte en .sophos.com attendus)");
  }
  return {};
}

/// The partner's tenant list: the tenants to collect, and the ids of those without an
/// API host.
struct TenantList {
  std::vector<TenantItem> items;
  std::vector<std::string> withoutApiHost;
};

ListAddress tenantList() {
  return pagedList(std::string(kGlobalApiUrl) + "/partner/v1/tenants");
}

Task<Result<TenantList>> collectTenants(Access& access) {
  TenantList tenants;
  std::unordered_set<std::string> seen;
  const Result<void> paged = co_await forEachListPage<TenantPage>(
      access, tenantList(), "X-Partner-ID", access.partnerId, [&](std::vector<TenantItem>& items) {
        for (TenantItem& tenant : items) {
          if (tenant.apiHost.empty())
            tenants.withoutApiHost.push_back(std::move(tenant.id));
          else if (seen.insert(tenant.id).second)
            tenants.items.push_back(std::move(tenant));
        }
      });
  if (!paged)
    co_return paged.error();
  if (const Result<void> checked = checkApiHosts(tenants.items); !checked)
    co_return checked.error();
  co_return tenants;
}

/// A value of Sophos Central that should be a count and is not, named with its tenant.
Error unusableCount(const std::string& tenantId, std::string_view field,
                    const platform::json::RawValue& value) {
  std::string shown = value.json.substr(0, kShownValueBytes);
  if (shown.size() < value.json.size())
    shown += "…";
  return Error(ErrorKind::Invalid, "Quantité inutilisable de Sophos Central pour le tenant '" +
                                       tenantId + "' : " + std::string(field) + " vaut " + shown +
                                       " (un nombre entier de 0 à " + std::to_string(kMaxCount) +
                                       " attendu)");
}

Result<std::int64_t> readCount(const std::string& tenantId, std::string_view field,
                               const platform::json::RawValue& value) {
  if (const std::optional<std::int64_t> count = countOf(value))
    return *count;
  return unusableCount(tenantId, field, value);
}

/// One page of a tenant's billing usage. A refusal other than 404 writes its error line
/// first; every value the run reads must fit its field.
Task<Result<BillingUsage>> getBillingPage(Access& access, const std::string& tenantId,
                                          const std::string& url) {
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  headers.emplace_back("X-Partner-ID", access.partnerId);
  const Result<platform::Response> answer =
      co_await sendAuthorizedGet(access, url, std::move(headers));
  if (!answer)
    co_return answer.error();
  if (!answer->isSuccess()) {
    if (answer->status != 404)
      platform::logFormattedTo(access.lines, platform::Level::Error,
                               "request billing from account '%v' through an error : '%v'",
                               tenantId, answer->body);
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

/// The month before `today` (December of the previous year in January), as "2026/11".
std::string monthBefore(const platform::Timestamp& today) {
  const bool january = today.month == 1;
  return std::to_string(january ? today.year - 1 : today.year) + "/" +
         std::to_string(january ? 12 : today.month - 1);
}

/// The billing usage of a tenant for the month before `today`, paged by key only.
ListAddress billingUsageList(const std::string& tenantId, const platform::Timestamp& today) {
  const std::string query =
      "?pageSize=1000&accountId=" + platform::queryEscape(tenantId) + "&pageTotal=true";
  return {std::string(kGlobalApiUrl) + "/partner/v1/billing/usage/" + monthBefore(today), query,
          query + "&pageFromKey=", false};
}

/// Every line of the tenant's billing usage for the month before `runStamp`, page after
/// page; nothing when the month's report is not published yet (its first page answered
/// 404).
Task<Result<std::optional<std::vector<BillingLine>>>>
getBillingUsage(Access& access, const std::string& tenantId, const platform::Timestamp& runStamp) {
  std::vector<BillingLine> lines;
  bool anyPage = false;
  const Result<void> paged = co_await forEachPage(
      billingUsageList(tenantId, runStamp),
      [&](const std::string& pageUrl) { return getBillingPage(access, tenantId, pageUrl); },
      [&](std::vector<BillingLine>& items) {
        anyPage = true;
        std::move(items.begin(), items.end(), std::back_inserter(lines));
      });
  if (!paged && paged.error().status() == 404 && !anyPage)
    co_return std::optional<std::vector<BillingLine>>();
  if (!paged)
    co_return paged.error();
  co_return std::optional(std::move(lines));
}

Task<Result<void>> countDevices(Access& access, const TenantItem& item, inventory::Tenant& tenant) {
  std::int64_t servers = 0;
  std::int64_t workstations = 0;
  std::unordered_set<std::string> counted;
  const Result<void> paged = co_await forEachListPage<EndpointPage>(
      access, pagedList(item.apiHost + "/endpoint/v1/endpoints"), "X-Tenant-ID", item.id,
      [&](const std::vector<EndpointItem>& items) {
        for (const EndpointItem& endpoint : items)
          if (endpoint.id.empty() || counted.insert(endpoint.id).second)
            ++(endpoint.os.isServer ? servers : workstations);
      });
  if (!paged)
    co_return paged.error();
  tenant.servers.count = servers;
  tenant.workstations.count = workstations;
  co_return Result<void>();
}

/// Whether some billing line is of the server category (or, `server` false, of the other).
bool billsCategory(const BillingUsage& usage, bool server) {
  return std::any_of(usage.items.begin(), usage.items.end(), [server](const BillingLine& line) {
    return (line.productGroup == "Server") == server;
  });
}

/// The counts of a tenant billed by usage: the billing lines of the month before the
/// run's, and for a category without one, the tenant list's count.
Task<Result<void>> countByBilling(Access& access, const TenantItem& item,
                                  inventory::Tenant& tenant) {
  Result<std::optional<std::vector<BillingLine>>> lines =
      co_await getBillingUsage(access, item.id, tenant.seenAt);
  if (!lines)
    co_return lines.error();
  if (!*lines) {
    tenant.billingNotPublished = true;
    co_return Result<void>();
  }
  BillingUsage usage;
  usage.items = std::move(**lines);
  for (const bool server : {true, false}) {
    if (billsCategory(usage, server))
      continue;
    const Result<std::int64_t> listed =
        server ? readCount(item.id, "serversCount", item.serversCount)
               : readCount(item.id, "workstationsCount", item.workstationsCount);
    if (!listed)
      co_return listed.error();
    (server ? tenant.servers : tenant.workstations).count = *listed;
  }
  co_return applyBillingUsage(tenant, usage);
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
  co_return co_await forEachListPage<FirewallPage>(
      access, pagedList(tenant.apiHost + "/firewall/v1/firewalls"), "X-Tenant-ID", tenant.id,
      [&](std::vector<FirewallItem>& items) {
        for (FirewallItem& item : items)
          firewalls.push_back(toFirewall(std::move(item), tenant));
      });
}

/// The tenant's counts: from the billing of the month before the run's (`tenant.seenAt`)
/// when billed by usage, else its devices. Every tenant of a run that passes midnight at
/// the end of a month is billed for the same month.
Task<Result<void>> countTenant(Access& access, const TenantItem& item, inventory::Tenant& tenant) {
  if (item.billingType == "usage")
    co_return co_await countByBilling(access, item, tenant);
  co_return co_await countDevices(access, item, tenant);
}

/// Whether a failure leaves the run without what every tenant needs (the access token),
/// or comes from a stop: then no further tenant is collected.
bool endsTheCollection(const Error& error) {
  return error.kind() == ErrorKind::Unauthenticated || error.kind() == ErrorKind::Interrupted;
}

/// The error line of a tenant's failure, written when it happens; the run goes on.
void logTenantFailure(const Access& access, const inventory::Tenant& tenant, const Error& error,
                      std::string_view kept) {
  platform::logFormattedTo(access.lines, platform::Level::Error,
                           "Collecte du tenant '%v' en échec : %v ; %v", tenant.id, error.message(),
                           kept);
}

/// What the collection of one tenant yields, with the lines it wrote held back.
struct TenantWork {
  inventory::Tenant tenant;
  std::vector<inventory::Firewall> firewalls;
  platform::HeldLines lines;
};

/// Collects one tenant: its counts, then its firewalls. A failure of either is recorded
/// in the tenant, the other goes on; a failure that ends the collection is given back.
Task<std::optional<Error>> collectTenant(Access& access, const TenantItem& item,
                                         const platform::Timestamp& runStamp, TenantWork& work) {
  inventory::Tenant& tenant = work.tenant;
  tenant.id = item.id;
  tenant.name = item.name;
  tenant.billingType = item.billingType;
  tenant.servers = {0, item.productCodeServer, item.productDescriptionServer};
  tenant.workstations = {0, item.productCodeWorkstation, item.productDescriptionWorkstation};
  tenant.seenAt = runStamp;
  if (Result<void> counted = co_await countTenant(access, item, tenant); !counted) {
    if (endsTheCollection(counted.error()))
      co_return counted.error();
    logTenantFailure(access, tenant, counted.error(), "ses quantités restent telles quelles");
    tenant.countsFailure = counted.error();
  }
  if (Result<void> listed = co_await collectFirewalls(access, item, work.firewalls); !listed) {
    if (endsTheCollection(listed.error()))
      co_return listed.error();
    logTenantFailure(access, tenant, listed.error(), "ses firewalls restent tels quels");
    tenant.firewallsFailure = listed.error();
    work.firewalls.clear();
  }
  co_return std::nullopt;
}

/// The tenants to collect, and how far the collection got.
struct TenantQueue {
  const Access& access;
  const std::vector<TenantItem>& items;
  const platform::Timestamp& runStamp;
  const platform::ConcurrencyLimit& concurrency;
  platform::Progress& progress;
  std::vector<TenantWork> work;
  std::size_t next = 0;
  std::size_t done = 0;
  /// The failure that ended the collection, if one did.
  std::optional<Error> ended;
  /// Given each time a slot ends a tenant: the limit may have grown back meanwhile.
  platform::Wakeup tenantEnded;

  bool finished() const { return ended || next >= items.size(); }
};

/// One of the collection's slots: takes the next tenant while some are left and nothing
/// ended the collection. A slot beyond the limit (lowered by a 429) waits until the limit
/// has grown back to it, or the tenants have run out; slot 0 is always within the limit.
Task<void> collectInSlot(TenantQueue& queue, int slot) {
  while (!queue.finished()) {
    if (slot >= queue.concurrency.current()) {
      co_await queue.tenantEnded;
      continue;
    }
    const std::size_t index = queue.next++;
    Access tenantAccess{queue.access.transport, queue.access.token, queue.access.partnerId,
                        queue.access.loop, &queue.work[index].lines};
    if (std::optional<Error> ended = co_await collectTenant(tenantAccess, queue.items[index],
                                                            queue.runStamp, queue.work[index]);
        ended && !queue.ended)
      queue.ended = std::move(ended);
    queue.progress.advance(platform::ProgressStep::Collection, ++queue.done, queue.items.size());
    queue.tenantEnded.wakeAll();
  }
}

/// Collects the queue's tenants, at most `concurrency.current()` at a time, each with its
/// pages in order, all driven by the access's loop on this thread.
void collectTenantWork(TenantQueue& queue) {
  queue.progress.advance(platform::ProgressStep::Collection, 0, queue.items.size());
  const int slots = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(queue.concurrency.most()), queue.items.size()));
  std::vector<Task<void>> running;
  for (int slot = 0; slot < slots; ++slot)
    running.push_back(collectInSlot(queue, slot));
  queue.access.loop.runAll(running);
}

void warnBillingNotPublished(const inventory::Inventory& collected,
                             const platform::Timestamp& runStamp) {
  const auto kept = std::count_if(collected.tenants.begin(), collected.tenants.end(),
                                  [](const inventory::Tenant& t) { return t.billingNotPublished; });
  if (kept > 0)
    platform::logFormatted(platform::Level::Warn,
                           "Rapport de facturation %v pas encore publié par Sophos Central : %v "
                           "tenant(s) facturé(s) à l'usage gardent leurs quantités",
                           monthBefore(runStamp), static_cast<std::int64_t>(kept));
}

/// The inventory in tenant order, each firewall id once (the first listed wins).
inventory::Inventory assemble(std::vector<TenantWork>& work) {
  inventory::Inventory collected;
  collected.tenants.reserve(work.size());
  std::unordered_set<std::string> firewallIds;
  for (TenantWork& tenant : work) {
    collected.tenants.push_back(std::move(tenant.tenant));
    for (inventory::Firewall& firewall : tenant.firewalls)
      if (firewall.id.empty() || firewallIds.insert(firewall.id).second)
        collected.firewalls.push_back(std::move(firewall));
  }
  return collected;
}

} // namespace

Result<inventory::Inventory>
collectInventory(platform::Transport& transport, const std::string& clientId,
                 const std::string& clientSecret, const platform::ConcurrencyLimit& concurrency,
                 const platform::WallClock& clock, platform::Progress& progress) {
  const platform::Timestamp runStamp = clock();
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

  Result<TenantList> listed = loop.run(collectTenants(access));
  if (!listed)
    return listed.error();
  TenantQueue queue{access,
                    listed->items,
                    runStamp,
                    concurrency,
                    progress,
                    std::vector<TenantWork>(listed->items.size()),
                    0,
                    0,
                    std::nullopt,
                    {}};
  collectTenantWork(queue);

  // In tenant order, as if collected one at a time; a tenant never started has no lines.
  for (TenantWork& tenant : queue.work)
    tenant.lines.write();
  if (queue.ended)
    return *queue.ended;
  inventory::Inventory collected = assemble(queue.work);
  collected.tenantsWithoutApiHost = std::move(listed->withoutApiHost);
  warnBillingNotPublished(collected, runStamp);
  return collected;
}

AccessProbe probeAccess(platform::Transport& transport, const std::string& clientId,
                        const std::string& clientSecret) {
  AccessProbe probe;
  platform::TransferLoop loop(transport.stopSignal());
  Result<std::string> token = loop.run(getToken(transport, clientId, clientSecret, loop, nullptr));
  if (!token) {
    probe.token = token.error();
    return probe;
  }
  AccessToken sharedToken(clientId, clientSecret, std::move(token).value());
  Access access{transport, sharedToken, {}, loop, nullptr};
  probe.partnerId = loop.run(getPartnerId(access));
  if (!*probe.partnerId)
    return probe;
  access.partnerId = probe.partnerId->value();
  const ListAddress tenants = tenantList();
  const Result<TenantPage> page = loop.run(getListPage<TenantPage>(
      access, tenants.url + tenants.firstQuery, "X-Partner-ID", access.partnerId));
  probe.tenantsOnPage1 =
      page ? Result<std::size_t>(page->items.size()) : Result<std::size_t>(page.error());
  return probe;
}

std::string billingUsageUrl(const std::string& tenantId, const platform::Timestamp& today) {
  const ListAddress list = billingUsageList(tenantId, today);
  return list.url + list.firstQuery;
}

Result<void> applyBillingUsage(inventory::Tenant& tenant, const BillingUsage& usage) {
  for (const BillingLine& line : usage.items) {
    const Result<std::int64_t> quantity =
        readCount(tenant.id, "billableQuantity", line.billableQuantity);
    if (!quantity)
      return quantity.error();
    inventory::ProductLine& target =
        line.productGroup == "Server" ? tenant.servers : tenant.workstations;
    target = {*quantity, line.productCode, line.productDescription};
  }
  return {};
}

} // namespace sophos
