#include "salesforce/plan_text.hpp"

#include <charconv>

namespace salesforce {

namespace {

// A name with a line feed must not start a line of its own.
std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
      c = ' ';
  return line;
}

std::string quantityText(const std::optional<double>& quantity) {
  if (!quantity)
    return "vide";
  char digits[32];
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
  return recordIdText(record.id) + " " + quantityText(record.oldQuantity) + arrow;
}

std::string_view actionText(TenantAction action) {
  if (action == TenantAction::Update)
    return "mise à jour";
  return action == TenantAction::Heal ? "réparation" : "création";
}

std::string tenantLine(const TenantPlan& plan) {
  const inventory::Tenant& tenant = *plan.tenant;
  return "Tenant " + oneLine(tenant.id) + " \"" + oneLine(tenant.name) +
         "\" : " + std::string(actionText(plan.action())) + ", Workstation " +
         subscriptionText(plan.workstation, tenant.workstations.count) + ", Server " +
         subscriptionText(plan.server, tenant.servers.count) + "\n";
}

std::string firewallLine(const FirewallPlan& plan) {
  const std::string head =
      "Firewall " + oneLine(plan.firewall->id) + " \"" + oneLine(plan.firewall->name) + "\" : ";
  if (plan.write == RecordWrite::Create)
    return head + "création\n";
  return head + "mise à jour, " + recordIdText(plan.id) + "\n";
}

std::string_view keptText(KeptBecause because) {
  switch (because) {
  case KeptBecause::BillingNotPublished:
    return "gardé, rapport de facturation pas encore publié";
  case KeptBecause::CountsFailed:
    return "gardé, collecte des quantités en échec";
  case KeptBecause::FirewallsFailed:
    return "firewalls gardés, collecte des firewalls en échec";
  }
  return "gardé";
}

std::string keptLine(const KeptRecords& kept) {
  return "Tenant " + oneLine(kept.tenant->id) + " \"" + oneLine(kept.tenant->name) +
         "\" : " + std::string(keptText(kept.because)) + "\n";
}

} // namespace

std::string planText(const WritePlan& plan) {
  std::string text;
  for (const TenantPlan& tenant : plan.tenants)
    text += tenantLine(tenant);
  for (const KeptRecords& kept : plan.kept)
    text += keptLine(kept);
  for (const FirewallPlan& firewall : plan.firewalls)
    text += firewallLine(firewall);
  return text;
}

} // namespace salesforce
