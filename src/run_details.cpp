/*
 * Turns a write plan, and what its writes did when they ran, into the plain details that the run
 * summary lists. Tenants and firewalls keep the plan's order. Each one's action is the planned one
 * unless the writes show a refusal or a skip, and each refused record is listed with its owner.
 * Orphans and duplicates are copied as they are.
 */
#include "run_details.hpp"

namespace flb {

namespace {

// NotPublished and Failed tenants report as skipped, as does any action that the switch does not
// list.
std::string_view plannedAction(salesforce::TenantAction action) {
  switch (action) {
  case salesforce::TenantAction::Update:
    return "updated";
  case salesforce::TenantAction::Create:
    return "created";
  case salesforce::TenantAction::Heal:
    return "healed";
  case salesforce::TenantAction::Held:
    return "held";
  case salesforce::TenantAction::Kept:
    return "kept";
  case salesforce::TenantAction::NotPublished:
  case salesforce::TenantAction::Failed:
    break;
  }
  return "skipped";
}

std::string_view plannedAction(salesforce::RecordWrite write) {
  // Update reports as updated, and every other write reports as created.
  return write == salesforce::RecordWrite::Update ? "updated" : "created";
}

/// The planned action once the writes are known: refused, or skipped when the records
/// were not written (a stop came first).
template <class Action>
std::string_view actionOf(Action planned, bool writes, const salesforce::PushResult* push) {
  // The planned action stays in three cases: a dry run (no push), an owner that writes nothing, or
  // a write that went through. A push that was not written reports refused when Salesforce refused
  // it, and skipped otherwise.
  if (!writes || push == nullptr || push->written)
    return plannedAction(planned);
  return push->refused() ? "refused" : "skipped";
}

QuantityMove moveOf(const salesforce::TenantPlan& plan, salesforce::Category category) {
  // The old quantity is read whatever the counts. The fresh one is set only when the tenant's
  // counts are known, and stays empty otherwise.
  QuantityMove move{plan.record(category).oldQuantity(), std::nullopt};
  if (plan.tenant->countsKnown())
    move.fresh = plan.newQuantity(category);
  return move;
}

StrayDetail strayOf(const salesforce::StrayRecord& stray) {
  return {std::string(stray.object), stray.record->id, stray.record->name,
          stray.record->externalId};
}

void addRefusals(const salesforce::PushResult& push, std::vector<RefusalDetail>& refusals) {
  // A push that was not refused adds nothing, whatever record failures it holds.
  if (!push.refused())
    return;
  for (const salesforce::RecordFailure& failure : push.recordFailures)
    refusals.push_back({std::string(failure.record.object), std::string(failure.record.externalId),
                        failure.failure.code, failure.failure.message});
}

} // namespace

RunDetails detailsOf(const salesforce::WritePlan& plan, const salesforce::WriteResult* written) {
  RunDetails details;
  for (std::size_t i = 0; i < plan.tenants.size(); ++i) {
    const salesforce::TenantPlan& tenant = plan.tenants[i];
    // written->tenants is read at the plan's index, so the write result must hold one entry per
    // planned tenant, in plan order.
    const salesforce::PushResult* push = written != nullptr ? &written->tenants[i] : nullptr;
    details.tenants.push_back({tenant.tenant->id, tenant.tenant->name, tenant.tenant->billingType,
                               actionOf(tenant.action, tenant.writes(), push),
                               moveOf(tenant, salesforce::Category::Workstation),
                               moveOf(tenant, salesforce::Category::Server)});
    if (push != nullptr)
      addRefusals(*push, details.refusals);
  }
  for (std::size_t i = 0; i < plan.firewalls.size(); ++i) {
    const salesforce::FirewallPlan& firewall = plan.firewalls[i];
    const salesforce::PushResult* push = written != nullptr ? &written->firewalls[i] : nullptr;
    // A firewall always counts as writing, so only its push decides between the planned action,
    // refused and skipped.
    details.firewalls.push_back({firewall.firewall->id, firewall.firewall->name,
                                 firewall.firewall->tenantId,
                                 actionOf(firewall.write, true, push)});
    if (push != nullptr)
      addRefusals(*push, details.refusals);
  }
  for (const salesforce::StrayRecord& orphan : plan.orphans)
    details.orphans.push_back(strayOf(orphan));
  for (const salesforce::StrayRecord& duplicate : plan.duplicates)
    details.duplicates.push_back(strayOf(duplicate));
  return details;
}

} // namespace flb
