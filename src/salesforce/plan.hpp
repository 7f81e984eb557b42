#pragma once
// The plan of a run's Salesforce writes: what matching the inventory against the loaded
// records decided for every tenant and every firewall, before anything is sent. A real
// run hands it to a writer (writer.hpp); a dry run only shows it (plan_text.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.hpp"
#include "salesforce/account_index.hpp"
#include "salesforce/record_index.hpp"
#include "salesforce/session.hpp"

namespace salesforce {

/// The role of a subscription record: each tenant has one of each.
enum class Category { Workstation, Server };

/// Both categories, in the order a tenant's records are written.
inline constexpr Category kCategories[] = {Category::Workstation, Category::Server};

/// How one record is written.
enum class RecordWrite {
  Update, ///< an existing record receives the fields
  Create, ///< a new record is created, then its Name is read back
};

/// One of a tenant's two subscription records.
struct SubscriptionPlan {
  RecordWrite write = RecordWrite::Create;
  /// Update: the existing record's id; empty when two matches held no Server record,
  /// and such an update is refused without a request. Create: empty.
  std::string_view id;
  /// Update: the existing record's "Quantite__c", when the load selected it and it
  /// held a number.
  std::optional<double> oldQuantity;
  /// Update: the existing record's account ("Compte__c"); empty when it has none.
  std::string_view account;
};

/// Why a tenant's new records go to their account.
enum class AccountSource {
  Field,   ///< an Account holds the tenant id in SALESFORCE_ACCOUNT_FIELD
  Tenant,  ///< the tenant's existing subscription records are on it
  Default, ///< neither: SALESFORCE_DEFAULT_ACCOUNT_ID
};

/// The account ("Compte__c") of a tenant's new records: its subscription records that
/// are created and its firewalls' new records. Updates never change an account.
struct AccountChoice {
  AccountSource source = AccountSource::Default;
  std::string_view id; ///< Field or Tenant: the account's id; Default: empty
};

/// What a tenant's push does, as its two records' writes show it.
enum class TenantAction {
  Update, ///< two or more records carry the tenant id: the first and the last are updated
  Create, ///< none does: both records are created
  Heal,   ///< exactly one does (a run stopped half-way): it is updated, the other created
};

/// The writes of one tenant. The push counts as an update only when both records are
/// updated.
struct TenantPlan {
  const inventory::Tenant* tenant = nullptr;
  SubscriptionPlan workstation;
  SubscriptionPlan server;
  AccountChoice account;

  TenantAction action() const;
  const SubscriptionPlan& record(Category category) const {
    return category == Category::Server ? server : workstation;
  }
};

/// The write of one firewall's record.
struct FirewallPlan {
  const inventory::Firewall* firewall = nullptr;
  RecordWrite write = RecordWrite::Create;
  std::string_view id;   ///< Update: the matched record's id (empty when it has none)
  AccountChoice account; ///< Create: its tenant's
};

/// Every write of a run: the tenants, then the firewalls, each in inventory order. It
/// points into the inventory and the loaded records, which must outlive it.
struct WritePlan {
  std::vector<TenantPlan> tenants;
  std::vector<FirewallPlan> firewalls;
  std::string accountId;    ///< the default account ("Compte__c") of new records
  std::string accountField; ///< the Account field holding a tenant id; empty when unset
  /// The loaded Accounts that name a tenant another one names first: ignored.
  std::vector<AccountIndex::Conflict> accountConflicts;

  /// The account ("Compte__c") of the new records that `account` was chosen for.
  std::string_view accountOf(const AccountChoice& account) const {
    return account.source == AccountSource::Default ? std::string_view(accountId) : account.id;
  }
};

/// What planning goes by besides the inventory and the loaded records.
struct PlanSettings {
  std::string accountId;    ///< SALESFORCE_DEFAULT_ACCOUNT_ID
  std::string accountField; ///< SALESFORCE_ACCOUNT_FIELD; empty when unset
};

/// Matches the inventory against the loaded records, each object indexed once by its
/// external id ("ExternalId__c" for subscriptions, "ExternalID__c" for firewalls), and
/// chooses each tenant's account (`chooseAccount`); a firewall takes the account of the
/// tenant it was listed under.
WritePlan planWrites(const inventory::Inventory& inventory, const ExistingRecords& existing,
                     PlanSettings settings);

/// The account of the tenant's new records: the first Account of `accounts` that holds
/// the tenant id; else the account of its updated Workstation record, else of its updated
/// Server record, when that is not `defaultAccountId` (a 15-character id and its
/// 18-character form are the same); else the default account.
AccountChoice chooseAccount(const TenantPlan& plan, const AccountIndex& accounts,
                            std::string_view defaultAccountId);

/// A tenant's writes. Two or more matches: the first and the last are updated, the one
/// whose category is exactly "Server" (the first when both are) as the Server record.
/// Exactly one match: it is updated in the role its category gives ("Server" → Server,
/// anything else → Workstation) and the other record is created.
TenantPlan planTenant(const inventory::Tenant& tenant, const RecordIndex& subscriptions);

/// A firewall's write: the first record carrying its id is updated, else one is created.
FirewallPlan planFirewall(const inventory::Firewall& firewall, const RecordIndex& firewalls);

/// The pushes a run counts in its report: a tenant or firewall is updated when all its
/// records already existed, created otherwise (a healed tenant counts as created).
struct PushCounts {
  std::int64_t updated = 0;
  std::int64_t created = 0;
};
PushCounts plannedCounts(const WritePlan& plan);

} // namespace salesforce
