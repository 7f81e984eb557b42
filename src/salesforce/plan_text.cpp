#include "salesforce/plan_text.hpp"

#include "salesforce/reconciliation.hpp"
#include <charconv>
#include <unordered_set>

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
  case TenantAction::NotPublished:
    return "gardé, rapport de facturation pas encore publié";
  case TenantAction::Failed:
    return "gardé, collecte des quantités en échec";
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

std::string accountReason(const WritePlan& plan, AccountSource source) {
  if (source == AccountSource::Field)
    return "champ " + plan.accountField;
  return source == AccountSource::Tenant ? "compte du tenant" : "compte par défaut";
}

std::string accountText(const WritePlan& plan, const AccountChoice& account) {
  return "compte " + oneLine(plan.accountOf(account)) + " (" + accountReason(plan, account.source) +
         ")";
}

/// The tenants whose firewalls include one to create.
std::unordered_set<std::string_view> tenantsWithNewFirewalls(const WritePlan& plan) {
  std::unordered_set<std::string_view> tenants;
  for (const FirewallPlan& firewall : plan.firewalls)
    if (firewall.write == RecordWrite::Create)
      tenants.insert(firewall.firewall->tenantId);
  return tenants;
}

std::string tenantLine(const WritePlan& plan, const TenantPlan& tenantPlan, bool newFirewalls) {
  const inventory::Tenant& tenant = *tenantPlan.tenant;
  const std::string head = "Tenant " + oneLine(tenant.id) + " \"" + oneLine(tenant.name) +
                           "\" : " + std::string(actionText(tenantPlan.action));
  if (tenantPlan.action == TenantAction::NotPublished || tenantPlan.action == TenantAction::Failed)
    return head + (newFirewalls ? ", " + accountText(plan, tenantPlan.account) : "") + "\n";
  if (tenantPlan.action == TenantAction::Kept)
    return head + ", " + unplacedText(tenantPlan) + "\n";
  std::string line = head + ", Workstation " +
                     subscriptionText(tenantPlan.workstation, tenant.workstations.count) +
                     ", Server " + subscriptionText(tenantPlan.server, tenant.servers.count);
  const bool createsRecords =
      tenantPlan.action == TenantAction::Create || tenantPlan.action == TenantAction::Heal;
  if (newFirewalls || createsRecords)
    line += ", " + accountText(plan, tenantPlan.account);
  return line + "\n";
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
  const std::unordered_set<std::string_view> newFirewalls = tenantsWithNewFirewalls(plan);
  std::string text;
  for (const TenantPlan& tenant : plan.tenants)
    text += tenantLine(plan, tenant, newFirewalls.contains(tenant.tenant->id));
  for (const inventory::Tenant* tenant : plan.firewallListsFailed)
    text += "Tenant " + oneLine(tenant->id) + " \"" + oneLine(tenant->name) +
            "\" : firewalls gardés, collecte des firewalls en échec\n";
  for (const FirewallPlan& firewall : plan.firewalls)
    text += firewallLine(firewall);
  for (const StrayRecord& orphan : plan.orphans)
    text += orphanLine(orphan) + "\n";
  for (const StrayRecord& duplicate : plan.duplicates)
    text += duplicateLine(duplicate) + "\n";
  return text;
}

} // namespace salesforce
