#pragma once
// The Sophos Central side of a run: every tenant of the partner with its device counts,
// and every tenant's firewalls.

#include <string>
#include <vector>

#include "sophos/firewalls.hpp"
#include "sophos/tenants.hpp"

namespace sophos {

/// What one collection yields: the tenants, and the firewalls grouped by tenant in the
/// order of `Tenants`.
struct AllData {
  std::vector<TenantEndpoint> Tenants;
  std::vector<Firewall> Firewalls;
};

/// Collects the partner's inventory with the API client `SophosID` / `SophosSecret`.
/// Tenants come in the order of their first appearance in the tenant list; tenants
/// without an API host are left out. Any failure to obtain complete data is fatal.
AllData GetAllData(const std::string& SophosID, const std::string& SophosSecret);

} // namespace sophos
