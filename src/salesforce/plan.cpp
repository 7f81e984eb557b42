/*
 * Decides, before anything is sent, how each tenant and firewall of the inventory will be written.
 * planWrites indexes the loaded subscriptions, firewalls and accounts once. It plans each tenant
 * with planTenant and chooseAccount, then plans each firewall with planFirewall and gives it the
 * account its tenant got. The plan holds string_views and pointers into the inventory and the
 * loaded records rather than copies. TenantPlan::action and plannedCounts read the finished plan
 * back as report figures.
 */
#include "salesforce/plan.hpp"

#include <unordered_map>

namespace salesforce {

namespace {

SubscriptionPlan updateOf(const LoadedRecord& record) {
  return {RecordWrite::Update, record.id, record.quantity, record.account};
}

bool isServer(const LoadedRecord& record) {
  return record.category == "Server";
}

// Salesforce gives 18-character ids; a setting may hold the 15-character form, which is
// the same id compared with its case.
bool sameRecordId(std::string_view a, std::string_view b) {
  // Equal lengths compare exactly; otherwise only a 15-character id that begins an 18-character
  // one matches, so lengths 15 and 16 never do.
  if (a.size() == b.size())
    return a == b;
  const std::string_view shorter = a.size() < b.size() ? a : b;
  const std::string_view longer = a.size() < b.size() ? b : a;
  return shorter.size() == 15 && longer.size() == 18 && longer.starts_with(shorter);
}

/// An account of the tenant's own records that it can keep.
bool isOwnAccount(const SubscriptionPlan& record, std::string_view defaultAccountId) {
  // Only an updated record carries a loaded account, and a record already on the default account
  // gives no choice of the tenant's own.
  return record.write == RecordWrite::Update && !record.account.empty() &&
         !sameRecordId(record.account, defaultAccountId);
}

} // namespace

TenantAction TenantPlan::action() const {
  // One record updated and one created is a heal; otherwise both writes agree.
  if (workstation.write != server.write)
    return TenantAction::Heal;
  return workstation.write == RecordWrite::Update ? TenantAction::Update : TenantAction::Create;
}

TenantPlan planTenant(const inventory::Tenant& tenant, const RecordIndex& subscriptions) {
  TenantPlan plan;
  plan.tenant = &tenant;
  const std::span<const RecordIndex::Entry> matches = subscriptions.find(tenant.id);
  // No match keeps both records at their default Create.
  if (matches.empty())
    return plan;
  if (matches.size() == 1) {
    const LoadedRecord& only = *matches.front().record;
    (isServer(only) ? plan.server : plan.workstation) = updateOf(only);
    return plan;
  }
  const LoadedRecord& first = *matches.front().record;
  const LoadedRecord& last = *matches.back().record;
  // Records between the first and the last are not planned at all.
  if (isServer(first)) {
    plan.server = updateOf(first);
    plan.workstation = updateOf(last);
  } else if (isServer(last)) {
    plan.workstation = updateOf(first);
    plan.server = updateOf(last);
  } else {
    // Without a Server record neither is written: both updates go out without an id.
    plan.workstation.write = plan.server.write = RecordWrite::Update;
  }
  return plan;
}

FirewallPlan planFirewall(const inventory::Firewall& firewall, const RecordIndex& firewalls) {
  const std::span<const RecordIndex::Entry> matches = firewalls.find(firewall.id);
  if (matches.empty())
    return {&firewall, RecordWrite::Create, {}, {}};
  // Only the first match counts, even when several records carry the id.
  return {&firewall, RecordWrite::Update, matches.front().record->id, {}};
}

AccountChoice chooseAccount(const TenantPlan& plan, const AccountIndex& accounts,
                            std::string_view defaultAccountId) {
  if (const std::string_view named = accounts.find(plan.tenant->id); !named.empty())
    return {AccountSource::Field, named};
  for (const SubscriptionPlan* record : {&plan.workstation, &plan.server})
    if (isOwnAccount(*record, defaultAccountId))
      return {AccountSource::Tenant, record->account};
  // An empty choice means Default, which accountOf maps to the configured account id.
  return {};
}

WritePlan planWrites(const inventory::Inventory& inventory, const ExistingRecords& existing,
                     PlanSettings settings) {
  const RecordIndex subscriptions(existing.subscriptions);
  const RecordIndex firewalls(existing.firewalls);
  const AccountIndex accounts(existing.accounts);
  WritePlan plan;
  // The default id must be set before the tenant loop, because chooseAccount compares each
  // tenant's accounts with it.
  plan.accountId = std::move(settings.accountId);
  plan.accountField = std::move(settings.accountField);
  plan.accountConflicts = accounts.conflicts();
  std::unordered_map<std::string_view, AccountChoice> tenantAccounts;
  tenantAccounts.reserve(inventory.tenants.size());
  plan.tenants.reserve(inventory.tenants.size());
  for (const inventory::Tenant& tenant : inventory.tenants) {
    TenantPlan& planned = plan.tenants.emplace_back(planTenant(tenant, subscriptions));
    planned.account = chooseAccount(planned, accounts, plan.accountId);
    // emplace keeps an existing entry, so a repeated tenant id gives firewalls the account of its
    // first occurrence.
    tenantAccounts.emplace(tenant.id, planned.account);
  }
  plan.firewalls.reserve(inventory.firewalls.size());
  for (const inventory::Firewall& firewall : inventory.firewalls) {
    FirewallPlan& planned = plan.firewalls.emplace_back(planFirewall(firewall, firewalls));
    // A firewall whose tenant is not in the inventory keeps the Default account.
    if (const auto tenant = tenantAccounts.find(firewall.tenantId); tenant != tenantAccounts.end())
      planned.account = tenant->second;
  }
  return plan;
}

PushCounts plannedCounts(const WritePlan& plan) {
  PushCounts counts;
  for (const TenantPlan& tenant : plan.tenants)
    ++(tenant.action() == TenantAction::Update ? counts.updated : counts.created);
  for (const FirewallPlan& firewall : plan.firewalls)
    ++(firewall.write == RecordWrite::Update ? counts.updated : counts.created);
  return counts;
}

} // namespace salesforce
