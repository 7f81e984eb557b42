#include "salesforce/plan.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <unordered_map>

namespace salesforce {

namespace {

SubscriptionPlan updateOf(const LoadedRecord& record) {
  return {RecordWrite::Update, &record};
}

bool isServer(const LoadedRecord& record) {
  return record.category == "Server";
}

// Salesforce gives 18-character ids; a setting may hold the 15-character form, which is
// the same id compared with its case.
bool sameRecordId(std::string_view a, std::string_view b) {
  if (a.size() == b.size())
    return a == b;
  const std::string_view shorter = a.size() < b.size() ? a : b;
  const std::string_view longer = a.size() < b.size() ? b : a;
  return shorter.size() == 15 && longer.size() == 18 && longer.starts_with(shorter);
}

/// An account of the tenant's own records that it can keep.
bool isOwnAccount(const SubscriptionPlan& record, std::string_view defaultAccountId) {
  return record.write == RecordWrite::Update && !record.account().empty() &&
         !sameRecordId(record.account(), defaultAccountId);
}

/// The tenant left as it is, with every record that carries its id.
void keep(TenantPlan& plan, std::span<const RecordIndex::Entry> matches) {
  plan.action = TenantAction::Kept;
  for (const RecordIndex::Entry& match : matches)
    plan.unplaced.push_back(match.record);
}

/// The records of one object that something Sophos Central listed this run claims; the
/// others are orphans.
class Claims {
public:
  explicit Claims(const std::vector<LoadedRecord>& records)
      : records_(records), claimed_(records.size(), false) {}

  void claim(std::span<const RecordIndex::Entry> matches) {
    for (const RecordIndex::Entry& match : matches)
      claimed_[static_cast<std::size_t>(match.record - records_.data())] = true;
  }

  void addOrphans(std::string_view object, std::vector<StrayRecord>& orphans) const {
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (!claimed_[i])
        orphans.push_back({object, &records_[i], {}});
  }

private:
  const std::vector<LoadedRecord>& records_;
  std::vector<bool> claimed_;
};

/// The matches of a tenant that its plan does not write, when it writes any.
void addDuplicates(const TenantPlan& plan, std::span<const RecordIndex::Entry> matches,
                   std::vector<StrayRecord>& duplicates) {
  if (plan.action == TenantAction::Kept)
    return;
  for (const RecordIndex::Entry& match : matches)
    if (match.record != plan.workstation.existing && match.record != plan.server.existing)
      duplicates.push_back({kSubscriptionObject, match.record, plan.tenant->name});
}

/// Duplicates from `first` on, in the order of the list their records come from.
void sortInListOrder(std::vector<StrayRecord>& duplicates, std::size_t first) {
  std::sort(duplicates.begin() + static_cast<std::ptrdiff_t>(first), duplicates.end(),
            [](const StrayRecord& a, const StrayRecord& b) {
              return std::less<const LoadedRecord*>()(a.record, b.record);
            });
}

void planTenants(const inventory::Inventory& inventory, const ExistingRecords& existing,
                 const AccountIndex& accounts, WritePlan& plan) {
  const RecordIndex index(existing.subscriptions);
  Claims claims(existing.subscriptions);
  plan.tenants.reserve(inventory.tenants.size());
  for (const inventory::Tenant& tenant : inventory.tenants) {
    const std::span<const RecordIndex::Entry> matches = index.find(tenant.id);
    claims.claim(matches);
    TenantPlan& planned = plan.tenants.emplace_back(planTenant(tenant, index));
    if (!tenant.countsKnown())
      planned.action =
          tenant.billingNotPublished ? TenantAction::NotPublished : TenantAction::Failed;
    if (tenant.firewallsFailure)
      plan.firewallListsFailed.push_back(&tenant);
    planned.account = chooseAccount(planned, accounts, plan.accountId);
    if (planned.writes() && plan.maxQuantityDrop &&
        !droppedCategories(planned, *plan.maxQuantityDrop).empty())
      planned.action = TenantAction::Held;
    if (planned.action == TenantAction::Update && quantitiesChange(planned))
      plan.changes.push_back(plan.tenants.size() - 1);
    addDuplicates(planned, matches, plan.duplicates);
  }
  for (const std::string& listed : inventory.tenantsWithoutApiHost)
    claims.claim(index.find(listed));
  sortInListOrder(plan.duplicates, 0);
  claims.addOrphans(kSubscriptionObject, plan.orphans);
}

void planFirewalls(const inventory::Inventory& inventory, const ExistingRecords& existing,
                   WritePlan& plan) {
  const RecordIndex index(existing.firewalls);
  Claims claims(existing.firewalls);
  const std::size_t firstDuplicate = plan.duplicates.size();
  // A firewall's new record goes where its tenant's new records go.
  std::unordered_map<std::string_view, AccountChoice> tenantAccounts;
  tenantAccounts.reserve(plan.tenants.size());
  for (const TenantPlan& tenant : plan.tenants)
    tenantAccounts.emplace(tenant.tenant->id, tenant.account);
  plan.firewalls.reserve(inventory.firewalls.size());
  for (const inventory::Firewall& firewall : inventory.firewalls) {
    const std::span<const RecordIndex::Entry> matches = index.find(firewall.id);
    claims.claim(matches);
    FirewallPlan& planned = plan.firewalls.emplace_back(planFirewall(firewall, index));
    if (const auto tenant = tenantAccounts.find(firewall.tenantId); tenant != tenantAccounts.end())
      planned.account = tenant->second;
    for (const RecordIndex::Entry& match :
         matches.subspan(std::min<std::size_t>(1, matches.size())))
      plan.duplicates.push_back({kFirewallObject, match.record, firewall.name});
  }
  sortInListOrder(plan.duplicates, firstDuplicate);
  // A firewall that a failed list did not name is not gone from Sophos Central.
  if (plan.firewallListsFailed.empty())
    claims.addOrphans(kFirewallObject, plan.orphans);
}

} // namespace

TenantPlan planTenant(const inventory::Tenant& tenant, const RecordIndex& subscriptions) {
  TenantPlan plan;
  plan.tenant = &tenant;
  const std::span<const RecordIndex::Entry> matches = subscriptions.find(tenant.id);
  if (matches.empty())
    return plan;
  if (matches.size() == 1) {
    const LoadedRecord& only = *matches.front().record;
    plan.action = TenantAction::Heal;
    (isServer(only) ? plan.server : plan.workstation) = updateOf(only);
    return plan;
  }
  plan.action = TenantAction::Update;
  const LoadedRecord& first = *matches.front().record;
  const LoadedRecord& last = *matches.back().record;
  if (isServer(first)) {
    plan.server = updateOf(first);
    plan.workstation = updateOf(last);
    return plan;
  }
  // The last record, as before; only when it is no Server one, the first in between.
  const auto server =
      isServer(last)
          ? matches.end() - 1
          : std::find_if(matches.begin() + 1, matches.end(),
                         [](const RecordIndex::Entry& e) { return isServer(*e.record); });
  if (server == matches.end()) {
    keep(plan, matches);
    return plan;
  }
  plan.workstation = updateOf(first);
  plan.server = updateOf(*server->record);
  return plan;
}

FirewallPlan planFirewall(const inventory::Firewall& firewall, const RecordIndex& firewalls) {
  const std::span<const RecordIndex::Entry> matches = firewalls.find(firewall.id);
  if (matches.empty())
    return {&firewall, RecordWrite::Create, nullptr, {}};
  return {&firewall, RecordWrite::Update, matches.front().record, {}};
}

AccountChoice chooseAccount(const TenantPlan& plan, const AccountIndex& accounts,
                            std::string_view defaultAccountId) {
  if (const std::string_view named = accounts.find(plan.tenant->id); !named.empty())
    return {AccountSource::Field, named};
  for (const SubscriptionPlan* record : {&plan.workstation, &plan.server})
    if (isOwnAccount(*record, defaultAccountId))
      return {AccountSource::Tenant, record->account()};
  return {};
}

WritePlan planWrites(const inventory::Inventory& inventory, const ExistingRecords& existing,
                     PlanSettings settings) {
  WritePlan plan;
  plan.accountId = std::move(settings.accountId);
  plan.accountField = std::move(settings.accountField);
  plan.maxQuantityDrop = settings.maxQuantityDrop;
  const AccountIndex accounts(existing.accounts);
  plan.accountConflicts = accounts.conflicts();
  planTenants(inventory, existing, accounts, plan);
  planFirewalls(inventory, existing, plan);
  return plan;
}

std::vector<Category> droppedCategories(const TenantPlan& plan, int maxDrop) {
  std::vector<Category> dropped;
  for (const Category category : kCategories) {
    const std::optional<double> old = plan.record(category).oldQuantity();
    if (!old || *old <= 0)
      continue;
    const double drop = *old - static_cast<double>(plan.newQuantity(category));
    if (drop * 100 > *old * maxDrop)
      dropped.push_back(category);
  }
  return dropped;
}

bool quantitiesChange(const TenantPlan& plan) {
  return std::any_of(std::begin(kCategories), std::end(kCategories), [&](Category category) {
    const std::optional<double> old = plan.record(category).oldQuantity();
    return !old || *old != static_cast<double>(plan.newQuantity(category));
  });
}

PushCounts plannedCounts(const WritePlan& plan) {
  PushCounts counts;
  for (const TenantPlan& tenant : plan.tenants) {
    if (tenant.action == TenantAction::Update)
      ++counts.updated;
    else if (tenant.writes())
      ++counts.created;
  }
  for (const FirewallPlan& firewall : plan.firewalls)
    ++(firewall.write == RecordWrite::Update ? counts.updated : counts.created);
  return counts;
}

} // namespace salesforce
