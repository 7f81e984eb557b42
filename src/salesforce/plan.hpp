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

  TenantAction action() const;
  const SubscriptionPlan& record(Category category) const {
    return category == Category::Server ? server : workstation;
  }
};

/// The write of one firewall's record.
struct FirewallPlan {
  const inventory::Firewall* firewall = nullptr;
  RecordWrite write = RecordWrite::Create;
  std::string_view id; ///< Update: the matched record's id (empty when it has none)
};

/// Why a tenant's records are left as they are this run: neither created nor updated.
enum class KeptBecause {
  BillingNotPublished, ///< its two subscription records: last month's billing is not out
  CountsFailed,        ///< its two subscription records: its counts are in doubt
  FirewallsFailed,     ///< its firewall records: its firewall list is in doubt
};

/// Records of a tenant that the run leaves as they are.
struct KeptRecords {
  const inventory::Tenant* tenant = nullptr;
  KeptBecause because = KeptBecause::CountsFailed;
};

/// Every write of a run: the tenants, then the firewalls, each in inventory order, and
/// the records left as they are. It points into the inventory and the loaded records,
/// which must outlive it.
struct WritePlan {
  std::vector<TenantPlan> tenants; ///< only tenants whose counts are known
  std::vector<FirewallPlan> firewalls;
  std::vector<KeptRecords> kept; ///< in tenant order, subscriptions before firewalls
  std::string accountId;         ///< the account ("Compte__c") of every new record
};

/// Matches the inventory against the loaded records, each object indexed once by its
/// external id ("ExternalId__c" for subscriptions, "ExternalID__c" for firewalls). A
/// tenant whose counts are not known, or whose firewall list failed, keeps those records.
WritePlan planWrites(const inventory::Inventory& inventory, const ExistingRecords& existing,
                     std::string accountId);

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
