#include "salesforce/plan_text.hpp"

#include "salesforce/reconciliation.hpp"

namespace salesforce {

namespace {

std::string recordIdText(std::string_view id) {
  return id.empty() ? "sans Id" : oneLine(id);
}

std::string subscriptionText(const SubscriptionPlan& record, std::int64_t newQuantity) {
  const std::string arrow = " → " + std::to_string(newQuantity);
  if (record.write == RecordWrite::Create)
    return "nouveau" + arrow;
  return recordIdText(record.id()) + " " + quantityText(record.oldQuantity()) + arrow;
}

std::string_view actionText(TenantAction action) {
  switch (action) {
  case TenantAction::Update:
    return "mise à jour";
  case TenantAction::Heal:
    return "réparation";
  case TenantAction::Held:
    return "retenu";
  case TenantAction::Kept:
    return "laissé tel quel";
  case TenantAction::Create:
    break;
  }
  return "création";
}

std::string unplacedText(const TenantPlan& plan) {
  std::string text = "aucun enregistrement Server parmi ";
  std::string_view separator;
  for (const LoadedRecord* record : plan.unplaced) {
    text += separator;
    text += recordIdText(record->id);
    separator = ", ";
  }
  return text;
}

std::string tenantLine(const TenantPlan& plan) {
  const inventory::Tenant& tenant = *plan.tenant;
  const std::string head = "Tenant " + oneLine(tenant.id) + " \"" + oneLine(tenant.name) +
                           "\" : " + std::string(actionText(plan.action)) + ", ";
  if (plan.action == TenantAction::Kept)
    return head + unplacedText(plan) + "\n";
  return head + "Workstation " + subscriptionText(plan.workstation, tenant.workstations.count) +
         ", Server " + subscriptionText(plan.server, tenant.servers.count) + "\n";
}

std::string firewallLine(const FirewallPlan& plan) {
  const std::string head =
      "Firewall " + oneLine(plan.firewall->id) + " \"" + oneLine(plan.firewall->name) + "\" : ";
  if (plan.write == RecordWrite::Create)
    return head + "création\n";
  return head + "mise à jour, " + recordIdText(plan.id()) + "\n";
}

} // namespace

std::string planText(const WritePlan& plan) {
  std::string text;
  for (const TenantPlan& tenant : plan.tenants)
    text += tenantLine(tenant);
  for (const FirewallPlan& firewall : plan.firewalls)
    text += firewallLine(firewall);
  for (const StrayRecord& orphan : plan.orphans)
    text += orphanLine(orphan) + "\n";
  for (const StrayRecord& duplicate : plan.duplicates)
    text += duplicateLine(duplicate) + "\n";
  return text;
}

} // namespace salesforce
