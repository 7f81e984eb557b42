/*
 * Copies a write plan's reconciliation findings into the run report.
 */
#include "plan_report.hpp"

#include "salesforce/reconciliation.hpp"

namespace flb {

namespace {

notifs::TenantMove moveOf(const salesforce::TenantPlan& tenant) {
  return {tenant.tenant->name, salesforce::quantitiesText(tenant),
          salesforce::quantityMove(tenant)};
}

} // namespace

void addReconciliation(notifs::Report& report, const salesforce::WritePlan& plan) {
  // Changes follow the order of plan.changes, whose entries index plan.tenants; held tenants
  // follow plan.tenants' own order.
  for (const std::size_t changed : plan.changes)
    report.changes.push_back(moveOf(plan.tenants[changed]));
  for (const salesforce::TenantPlan& tenant : plan.tenants)
    if (tenant.action == salesforce::TenantAction::Held)
      report.held.push_back(moveOf(tenant));
  // Only the counts of orphans and duplicates go to the report.
  report.orphanRecords = static_cast<std::int64_t>(plan.orphans.size());
  report.duplicateRecords = static_cast<std::int64_t>(plan.duplicates.size());
}

} // namespace flb
