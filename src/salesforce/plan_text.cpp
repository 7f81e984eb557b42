/*
 * Renders a write plan as the dry run's text: one line per tenant, then one per firewall, in plan
 * order. Each line shows the planned action and the record ids with their old and new quantities.
 * Tenant lines can also show the account that new records would go to. Every name and id passes
 * through oneLine first.
 */
#include "salesforce/plan_text.hpp"

#include <charconv>
#include <unordered_set>

namespace salesforce {

namespace {

// A name with a line feed must not start a line of its own.
std::string oneLine(std::string_view text) {
  std::string line(text);
  // Covers every byte below 0x20 and DEL; bytes of multi-byte UTF-8 are 0x80 or higher and pass
  // through unchanged.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
      c = ' ';
  return line;
}

std::string quantityText(const std::optional<double>& quantity) {
  if (!quantity)
    return "vide";
  char digits[32];
  // to_chars writes the shortest form that reads back to the same value, so 3.0 prints as 3 and
  // 12.5 as 12.5.
  const auto written = std::to_chars(std::begin(digits), std::end(digits), *quantity);
  return std::string(digits, written.ptr);
}

std::string recordIdText(std::string_view id) {
  return id.empty() ? "sans Id" : oneLine(id);
}

std::string subscriptionText(const SubscriptionPlan& record, std::int64_t newQuantity) {
  const std::string arrow = " → " + std::to_string(newQuantity);
  if (record.write == RecordWrite::Create)
    return "nouveau" + arrow;
  // An update reads like "<id> 3 → 5", or "sans Id vide → 5" when the id and old quantity are
  // missing; a create reads "nouveau → 5".
  return recordIdText(record.id) + " " + quantityText(record.oldQuantity) + arrow;
}

std::string_view actionText(TenantAction action) {
  if (action == TenantAction::Update)
    return "mise à jour";
  return action == TenantAction::Heal ? "réparation" : "création";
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
  // Keyed by the firewall's tenantId, which planText looks up with each tenant's id.
  for (const FirewallPlan& firewall : plan.firewalls)
    if (firewall.write == RecordWrite::Create)
      tenants.insert(firewall.firewall->tenantId);
  return tenants;
}

std::string tenantLine(const WritePlan& plan, const TenantPlan& tenantPlan, bool newFirewalls) {
  const inventory::Tenant& tenant = *tenantPlan.tenant;
  std::string line = "Tenant " + oneLine(tenant.id) + " \"" + oneLine(tenant.name) +
                     "\" : " + std::string(actionText(tenantPlan.action())) + ", Workstation " +
                     subscriptionText(tenantPlan.workstation, tenant.workstations.count) +
                     ", Server " + subscriptionText(tenantPlan.server, tenant.servers.count);
  // The account is shown only when the tenant creates something, its own records or a firewall,
  // since updates never change an account.
  if (newFirewalls || tenantPlan.action() != TenantAction::Update)
    line += ", " + accountText(plan, tenantPlan.account);
  return line + "\n";
}

std::string firewallLine(const FirewallPlan& plan) {
  const std::string head =
      "Firewall " + oneLine(plan.firewall->id) + " \"" + oneLine(plan.firewall->name) + "\" : ";
  if (plan.write == RecordWrite::Create)
    return head + "création\n";
  // An updated firewall without an id prints "sans Id".
  return head + "mise à jour, " + recordIdText(plan.id) + "\n";
}

} // namespace

std::string planText(const WritePlan& plan) {
  const std::unordered_set<std::string_view> newFirewalls = tenantsWithNewFirewalls(plan);
  std::string text;
  for (const TenantPlan& tenant : plan.tenants)
    text += tenantLine(plan, tenant, newFirewalls.contains(tenant.tenant->id));
  for (const FirewallPlan& firewall : plan.firewalls)
    text += firewallLine(firewall);
  return text;
}

} // namespace salesforce
