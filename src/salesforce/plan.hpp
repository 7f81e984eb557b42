#pragma once
// The plan of a run's Salesforce writes: what matching the inventory against the loaded
// records decided for every tenant and every firewall, before anything is sent, and what
// the reconciliation found on the way (changed quantities, held tenants, orphan and
// duplicate records). A real run hands it to a writer (writer.hpp) and logs what it found
// (reconciliation.hpp); a dry run only shows it (plan_text.hpp).

#include <cstddef>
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
  /// Update: the loaded record that receives the fields. Create: none.
  const LoadedRecord* existing = nullptr;

  /// Update: the existing record's id (an update without one is refused without a
  /// request). Create: empty.
  std::string_view id() const { return existing != nullptr ? existing->id : std::string_view(); }
  /// Update: the existing record's "Quantite__c", when it held a number.
  std::optional<double> oldQuantity() const {
    return existing != nullptr ? existing->quantity : std::nullopt;
  }
  /// Update: the existing record's account ("Compte__c"); empty when it has none.
  std::string_view account() const {
    return existing != nullptr ? existing->account : std::string_view();
  }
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

/// What the run does with a tenant's records.
enum class TenantAction {
  Update,       ///< two or more records carry the tenant id: two of them are updated
  Create,       ///< none does: both records are created
  Heal,         ///< exactly one does (a run stopped half-way): it is updated, the other created
  Held,         ///< a quantity drops by more than MAX_QUANTITY_DROP allows: nothing is written
  Kept,         ///< its records name no Server record to update: nothing is written
  NotPublished, ///< billed by usage, last month's billing report is not out: nothing is written
  Failed,       ///< its counts could not be collected: nothing is written
};

/// The writes of one tenant. For a held tenant, the writes it would have had.
struct TenantPlan {
  const inventory::Tenant* tenant = nullptr;
  TenantAction action = TenantAction::Create;
  SubscriptionPlan workstation;
  SubscriptionPlan server;
  AccountChoice account;
  /// Kept: the records carrying the tenant id, in list order; empty otherwise.
  std::vector<const LoadedRecord*> unplaced;

  /// Whether the run sends the tenant's records (neither held, kept, nor without counts).
  bool writes() const {
    return action != TenantAction::Held && action != TenantAction::Kept &&
           action != TenantAction::NotPublished && action != TenantAction::Failed;
  }
  const SubscriptionPlan& record(Category category) const {
    return category == Category::Server ? server : workstation;
  }
  /// The quantity the run gives the record of `category`.
  std::int64_t newQuantity(Category category) const {
    return category == Category::Server ? tenant->servers.count : tenant->workstations.count;
  }
};

/// The write of one firewall's record.
struct FirewallPlan {
  const inventory::Firewall* firewall = nullptr;
  RecordWrite write = RecordWrite::Create;
  /// Update: the first loaded record carrying the firewall's id. Create: none.
  const LoadedRecord* existing = nullptr;
  AccountChoice account; ///< Create: its tenant's

  /// Update: the matched record's id (empty when it has none).
  std::string_view id() const { return existing != nullptr ? existing->id : std::string_view(); }
};

/// A loaded record that the run leaves as it is and reports: an orphan, whose external id
/// names nothing that Sophos Central listed, or a duplicate, a further record of a tenant
/// or firewall that has its records already.
struct StrayRecord {
  std::string_view object; ///< kSubscriptionObject or kFirewallObject
  const LoadedRecord* record = nullptr;
  /// A duplicate's tenant or firewall, as the inventory names it; empty for an orphan.
  std::string_view ownerName;
};

/// Every write of a run: the tenants, then the firewalls, each in inventory order, and
/// the reconciliation's findings. It points into the inventory and the loaded records,
/// which must outlive it.
struct WritePlan {
  std::vector<TenantPlan> tenants;
  std::vector<FirewallPlan> firewalls;
  std::string accountId;    ///< the default account ("Compte__c") of new records
  std::string accountField; ///< the Account field holding a tenant id; empty when unset
  /// The loaded Accounts that name a tenant another one names first: ignored.
  std::vector<AccountIndex::Conflict> accountConflicts;
  /// MAX_QUANTITY_DROP, the percent by which a quantity may drop; none: no guard.
  std::optional<int> maxQuantityDrop;
  /// The places in `tenants` of the updated tenants whose quantities change, in order.
  std::vector<std::size_t> changes;
  /// Subscription records, then firewall records, each in list order.
  std::vector<StrayRecord> orphans;
  std::vector<StrayRecord> duplicates;
  /// The tenants whose firewall list failed: their firewall records are left as they
  /// are, and no firewall record is taken for an orphan this run.
  std::vector<const inventory::Tenant*> firewallListsFailed;

  /// The account ("Compte__c") of the new records that `account` was chosen for.
  std::string_view accountOf(const AccountChoice& account) const {
    return account.source == AccountSource::Default ? std::string_view(accountId) : account.id;
  }
};

/// What planning goes by besides the inventory and the loaded records.
struct PlanSettings {
  std::string accountId;    ///< SALESFORCE_DEFAULT_ACCOUNT_ID
  std::string accountField; ///< SALESFORCE_ACCOUNT_FIELD; empty when unset
  std::optional<int> maxQuantityDrop;
};

/// Matches the inventory against the loaded records, each object indexed once by its
/// external id ("ExternalId__c" for subscriptions, "ExternalID__c" for firewalls): each
/// tenant's and firewall's writes, the tenants held back by `maxQuantityDrop`, the
/// updates that change a quantity, and the records left aside; and chooses each tenant's
/// account (`chooseAccount`); a firewall takes the account of the tenant it was listed
/// under. A subscription record is an orphan when its external id is no tenant of the
/// inventory and none of `inventory.tenantsWithoutApiHost`; a firewall record when it is
/// no firewall of the inventory and every tenant's firewall list was read. A tenant whose
/// counts are not known this run (`Tenant::countsKnown`) writes nothing.
WritePlan planWrites(const inventory::Inventory& inventory, const ExistingRecords& existing,
                     PlanSettings settings);

/// The account of the tenant's new records: the first Account of `accounts` that holds
/// the tenant id; else the account of its updated Workstation record, else of its updated
/// Server record, when that is not `defaultAccountId` (a 15-character id and its
/// 18-character form are the same); else the default account.
AccountChoice chooseAccount(const TenantPlan& plan, const AccountIndex& accounts,
                            std::string_view defaultAccountId);

/// A tenant's writes. Two or more matches: the first and the last are updated, the one
/// whose category is exactly "Server" (the first when both are) as the Server record;
/// when neither is, the first record in between that is takes that role; when none is,
/// the tenant is kept. Exactly one match: it is updated in the role its category gives
/// ("Server" → Server, anything else → Workstation) and the other record is created.
TenantPlan planTenant(const inventory::Tenant& tenant, const RecordIndex& subscriptions);

/// A firewall's write: the first record carrying its id is updated, else one is created.
FirewallPlan planFirewall(const inventory::Firewall& firewall, const RecordIndex& firewalls);

/// The categories of an updated or held tenant whose quantity drops by more than
/// `maxDrop` percent of the quantity its record holds (a record without a quantity drops
/// by nothing).
std::vector<Category> droppedCategories(const TenantPlan& plan, int maxDrop);

/// Whether an updated tenant's quantities differ from those its records held.
bool quantitiesChange(const TenantPlan& plan);

/// The pushes a run counts in its report: a tenant or firewall is updated when all its
/// records already existed, created otherwise (a healed tenant counts as created); held
/// and kept tenants count as neither.
struct PushCounts {
  std::int64_t updated = 0;
  std::int64_t created = 0;
};
PushCounts plannedCounts(const WritePlan& plan);

} // namespace salesforce
