#include "salesforce/plan.hpp"

namespace salesforce {

namespace {

SubscriptionPlan updateOf(const LoadedRecord& record) {
  return {RecordWrite::Update, record.id, record.quantity};
}

bool isServer(const LoadedRecord& record) {
  return record.category == "Server";
}

} // namespace

TenantAction TenantPlan::action() const {
  if (workstation.write != server.write)
    return TenantAction::Heal;
  return workstation.write == RecordWrite::Update ? TenantAction::Update : TenantAction::Create;
}

TenantPlan planTenant(const inventory::Tenant& tenant, const RecordIndex& subscriptions) {
  TenantPlan plan;
  plan.tenant = &tenant;
  const std::span<const RecordIndex::Entry> matches = subscriptions.find(tenant.id);
  if (matches.empty())
    return plan;
  if (matches.size() == 1) {
    const LoadedRecord& only = *matches.front().record;
    (isServer(only) ? plan.server : plan.workstation) = updateOf(only);
    return plan;
  }
  const LoadedRecord& first = *matches.front().record;
  const LoadedRecord& last = *matches.back().record;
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
    return {&firewall, RecordWrite::Create, {}};
  return {&firewall, RecordWrite::Update, matches.front().record->id};
}

WritePlan planWrites(const inventory::Inventory& inventory, const ExistingRecords& existing,
                     std::string accountId) {
  const RecordIndex subscriptions(existing.subscriptions);
  const RecordIndex firewalls(existing.firewalls);
  WritePlan plan;
  plan.accountId = std::move(accountId);
  plan.tenants.reserve(inventory.tenants.size());
  for (const inventory::Tenant& tenant : inventory.tenants) {
    if (tenant.countsKnown())
      plan.tenants.push_back(planTenant(tenant, subscriptions));
    else
      plan.kept.push_back({&tenant, tenant.billingNotPublished ? KeptBecause::BillingNotPublished
                                                               : KeptBecause::CountsFailed});
    if (tenant.firewallsFailure)
      plan.kept.push_back({&tenant, KeptBecause::FirewallsFailed});
  }
  plan.firewalls.reserve(inventory.firewalls.size());
  for (const inventory::Firewall& firewall : inventory.firewalls)
    plan.firewalls.push_back(planFirewall(firewall, firewalls));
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
