#pragma once
// The Accounts that name a tenant in a field of theirs, looked up by tenant id.

#include <string>
#include <string_view>
#include <vector>

namespace salesforce {

/// What a run keeps of an Account whose tenant field holds a value.
struct TenantAccount {
  std::string id;
  std::string tenantId; ///< the field's text, as Salesforce holds it
};

/// An index of Accounts by the tenant id they hold, built once. It points into the
/// accounts, which must outlive it and stay unchanged.
class AccountIndex {
public:
  /// A further Account naming a tenant that an earlier one names: the earlier one is kept.
  struct Conflict {
    std::string_view tenantId;
    std::string_view kept;
    std::string_view ignored;
  };

  /// Indexes `accounts` by tenant id, compared byte for byte.
  explicit AccountIndex(const std::vector<TenantAccount>& accounts);

  /// The id of the first Account, in list order, that holds `tenantId`; empty when none.
  std::string_view find(std::string_view tenantId) const;

  /// Every Account that holds the tenant id of an earlier one, by tenant id, then list
  /// order.
  std::vector<Conflict> conflicts() const;

private:
  std::vector<const TenantAccount*> byTenant_; ///< by tenant id, then list order
};

} // namespace salesforce
