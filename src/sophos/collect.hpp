#pragma once
// Collecting the partner's inventory from Sophos Central: every tenant with its counts,
// and every tenant's firewalls.

#include <string>

#include "inventory/inventory.hpp"
#include "platform/concurrency.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"
#include "sophos/records.hpp"

namespace sophos {

/// Collects the partner's inventory with the API client `clientId` / `clientSecret`.
/// Tenants come in the order of their first appearance in the tenant list; tenants
/// without an API host are left out (`Inventory::tenantsWithoutApiHost` keeps their ids),
/// and one whose API host is not https on a .sophos.com host is an error before any of
/// its requests. Lists are read until their first page without items, at most 10,000
/// pages. The requests of up to
/// `concurrency.current()` tenants are in flight at once (read again before each tenant),
/// sharing one access token; the inventory, the lines written and the error are those of
/// a collection one tenant at a time. `clock` gives the run's stamp, read once: every
/// tenant's `seenAt`, and the month before it is the billing month of every tenant billed
/// by usage. Any failure to obtain complete data is an error, and nothing is returned then.
platform::Result<inventory::Inventory>
collectInventory(platform::Transport& transport, const std::string& clientId,
                 const std::string& clientSecret, const platform::ConcurrencyLimit& concurrency,
                 const platform::WallClock& clock);

/// The billing URL of a tenant for the month before `today` (December of the previous
/// year in January); the tenant id is escaped as a query component.
std::string billingUsageUrl(const std::string& tenantId, const platform::Timestamp& today);

/// Sets the tenant's server line from its "Server" billing lines and its workstation line
/// from the others; a later line overwrites an earlier one of the same kind.
void applyBillingUsage(inventory::Tenant& tenant, const BillingUsage& usage);

} // namespace sophos
