#pragma once
// Collecting the partner's inventory from Sophos Central: every tenant with its counts,
// and every tenant's firewalls.

#include <cstddef>
#include <optional>
#include <string>

#include "inventory/inventory.hpp"
#include "platform/concurrency.hpp"
#include "platform/http.hpp"
#include "platform/progress.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"
#include "sophos/records.hpp"

namespace sophos {

/// Collects the partner's inventory with the API client `clientId` / `clientSecret`.
/// Tenants come in the order of their first appearance in the tenant list; tenants
/// without an API host are left out (`Inventory::tenantsWithoutApiHost` keeps their ids),
/// and one whose API host is not https on a .sophos.com host is an error before any of
/// its requests. Lists are read page after page, by the key each answer names or else by
/// page number, until their first page without items or the last key, at most 10,000
/// pages; a key named twice fails its list. The requests of up to `concurrency.current()`
/// tenants are in flight at once (read again before each tenant, up to
/// `concurrency.most()`), sharing one access token; the inventory and the lines written are those
/// of a collection one tenant at a time. `clock` gives the run's stamp, read once: every tenant's
/// `seenAt`, and the month before it is the billing month of every tenant billed by usage.
///
/// A failure of one tenant's own requests (its billing, an endpoint or firewall page), or
/// an unusable count in them, costs only that tenant: written as an error line, recorded
/// in the tenant (its counts or its firewalls in doubt), and every other tenant is
/// collected. A billing usage answered 404 (the month's report not published yet) marks
/// the tenant's counts unknown, and one warning line for the run follows the collection.
/// Each endpoint id is counted once per tenant, each firewall id is kept once (the first
/// listed). What every tenant needs (the token, the partner identity, a tenant list page,
/// a token renewal) and a stop are errors: nothing is returned then. `progress` is told
/// the tenants collected of those listed, as each one ends.
platform::Result<inventory::Inventory>
collectInventory(platform::Transport& transport, const std::string& clientId,
                 const std::string& clientSecret, const platform::ConcurrencyLimit& concurrency,
                 const platform::WallClock& clock,
                 platform::Progress& progress = platform::noProgress());

/// How far the requests that every collection starts with got, for a check that collects
/// nothing: each step is empty when an earlier one failed.
struct AccessProbe {
  platform::Result<void> token;                                ///< the access token
  std::optional<platform::Result<std::string>> partnerId;      ///< the partner identity
  std::optional<platform::Result<std::size_t>> tenantsOnPage1; ///< the first tenant page
};

/// Asks for the access token of the API client `clientId` / `clientSecret`, the partner
/// identity (whoami), then the first page of the partner's tenant list, as
/// `collectInventory` does, with the same errors and lines.
AccessProbe probeAccess(platform::Transport& transport, const std::string& clientId,
                        const std::string& clientSecret);

/// The billing URL of a tenant for the month before `today` (December of the previous
/// year in January); the tenant id is escaped as a query component.
std::string billingUsageUrl(const std::string& tenantId, const platform::Timestamp& today);

/// Sets the tenant's server line from its "Server" billing lines and its workstation line
/// from the others; a later line overwrites an earlier one of the same kind. A quantity
/// that is not a count (see `countOf`) is an Invalid error naming the tenant and the value.
platform::Result<void> applyBillingUsage(inventory::Tenant& tenant, const BillingUsage& usage);

} // namespace sophos
