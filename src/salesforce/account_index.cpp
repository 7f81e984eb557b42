/*
 * Indexes Accounts by the tenant id they hold, as pointers stably sorted by that id. Lookups are
 * binary searches, and Accounts sharing an id sit side by side in list order.
 */
#include "salesforce/account_index.hpp"

#include <algorithm>

namespace salesforce {
namespace {

bool tenantBefore(const TenantAccount* a, const TenantAccount* b) {
  return a->tenantId < b->tenantId;
}

} // namespace

AccountIndex::AccountIndex(const std::vector<TenantAccount>& accounts) {
  byTenant_.reserve(accounts.size());
  for (const TenantAccount& account : accounts)
    byTenant_.push_back(&account);
  // Stable: of the Accounts naming one tenant, the first in the list comes first.
  std::stable_sort(byTenant_.begin(), byTenant_.end(), tenantBefore);
}

std::string_view AccountIndex::find(std::string_view tenantId) const {
  const auto first = std::lower_bound(
      byTenant_.begin(), byTenant_.end(), tenantId,
      [](const TenantAccount* a, std::string_view id) { return a->tenantId < id; });
  // lower_bound lands on the first of the equal ids, which the stable sort made the first in list
  // order.
  if (first == byTenant_.end() || (*first)->tenantId != tenantId)
    return {};
  return (*first)->id;
}

std::vector<AccountIndex::Conflict> AccountIndex::conflicts() const {
  std::vector<Conflict> found;
  // first marks the start of the current run of equal ids, and each later member of the run pairs
  // with it. Three Accounts holding one id give two conflicts, both keeping the first.
  for (std::size_t first = 0, next = 1; next < byTenant_.size(); ++next) {
    if (byTenant_[next]->tenantId != byTenant_[first]->tenantId)
      first = next;
    else
      found.push_back({byTenant_[first]->tenantId, byTenant_[first]->id, byTenant_[next]->id});
  }
  return found;
}

} // namespace salesforce
