/*
 * Builds the French lines that report a reconciliation, and writes them to the run log through
 * platform::logMessage. The public line builders share the helpers in the anonymous namespace for
 * labels and "old → new" moves. They pass every text taken from the inventory or from a record
 * through oneLine first. logReconciliation walks the plan's tenants once and picks one line per
 * tenant from its change index or its action. It then writes the orphan lines, then the duplicate
 * lines.
 */
#include "salesforce/reconciliation.hpp"

#include <charconv>
#include <cmath>

#include "platform/run_log.hpp"

namespace salesforce {

namespace {

std::string_view categoryName(Category category) {
  return category == Category::Server ? "Server" : "Workstation";
}

// Gives "'<name>' (<id>)", with both parts passed through oneLine.
std::string tenantLabel(const inventory::Tenant& tenant) {
  std::string label = "'";
  label += oneLine(tenant.name);
  label += "' (";
  label += oneLine(tenant.id);
  label += ")";
  return label;
}

std::string recordLabel(const LoadedRecord& record) {
  return oneLine(record.id) + " '" + oneLine(record.name) + "'";
}

// A record to create has no old quantity to show, so it reads "nouveau". Any other record goes
// through quantityText, which shows "vide" when the record holds no quantity.
std::string oldQuantityText(const SubscriptionPlan& record) {
  return record.write == RecordWrite::Create ? "nouveau" : quantityText(record.oldQuantity());
}

std::string categoryMove(const TenantPlan& plan, Category category) {
  return std::string(categoryName(category)) + " " + oldQuantityText(plan.record(category)) +
         " → " + std::to_string(plan.newQuantity(category));
}

/// The share of its old quantity that a category loses, in whole percent rounded up, so
/// that a drop just above the limit never shows as the limit itself.
std::string dropPercent(const TenantPlan& plan, Category category) {
  // Dereferences the old quantity and divides by it, so the record must hold a non-zero quantity.
  // heldLine only calls this for the categories that droppedCategories returns.
  const double old = *plan.record(category).oldQuantity();
  const double percent = (old - static_cast<double>(plan.newQuantity(category))) * 100 / old;
  // The cast truncates toward zero, and the step below raises any remaining fraction. With old 3
  // and new 1, percent is 66.67, the cast gives 66 and the line shows 67. With old 100 and new 10,
  // it gives exactly 90.
  auto whole = static_cast<std::int64_t>(percent);
  if (static_cast<double>(whole) < percent)
    ++whole;
  return std::to_string(whole);
}

} // namespace

std::string oneLine(std::string_view text) {
  std::string line(text);
  // The cast to unsigned char keeps the bytes of UTF-8 accents, 0x80 and up, out of the test. A
  // signed char would read them as negative, and they would become spaces.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
      c = ' ';
  return line;
}

std::string quantityText(const std::optional<double>& quantity) {
  if (!quantity)
    return "vide";
  char digits[32];
  // std::to_chars without a precision writes the shortest text that reads back as the same double,
  // so 12.0 gives "12" and 2.5 gives "2.5". 32 bytes hold any such text.
  const auto written = std::to_chars(std::begin(digits), std::end(digits), *quantity);
  return std::string(digits, written.ptr);
}

std::string quantitiesText(const TenantPlan& plan) {
  return categoryMove(plan, Category::Workstation) + ", " + categoryMove(plan, Category::Server);
}

double quantityMove(const TenantPlan& plan) {
  double move = 0;
  // Only updated records count, and a missing old quantity counts as 0. Workstation 10 → 12 and
  // Server 2 → 2 give 2. A Server with no quantity updated to 7 adds 7.
  for (const Category category : kCategories) {
    const SubscriptionPlan& record = plan.record(category);
    if (record.write == RecordWrite::Update)
      move += std::fabs(static_cast<double>(plan.newQuantity(category)) -
                        record.oldQuantity().value_or(0));
  }
  return move;
}

std::string changeLine(const TenantPlan& plan) {
  return "Quantités modifiées pour le tenant " + tenantLabel(*plan.tenant) + " : " +
         quantitiesText(plan);
}

std::string heldLine(const TenantPlan& plan, int maxDrop) {
  std::string line = "Mise à jour retenue pour le tenant " + tenantLabel(*plan.tenant) + " : ";
  // Empty before the first dropped category, ", " after it, so the list has no leading comma.
  std::string_view separator;
  for (const Category category : droppedCategories(plan, maxDrop)) {
    line += separator;
    line += categoryMove(plan, category) + " (baisse de " + dropPercent(plan, category) +
            " %, MAX_QUANTITY_DROP=" + std::to_string(maxDrop) + ")";
    separator = ", ";
  }
  return line;
}

std::string keptLine(const TenantPlan& plan) {
  std::string ids;
  for (const LoadedRecord* record : plan.unplaced)
    ids += (ids.empty() ? "" : ", ") + oneLine(record->id);
  return "Aucun enregistrement de catégorie Server pour le tenant " + tenantLabel(*plan.tenant) +
         " parmi ses enregistrements " + ids + " : le tenant n'est pas mis à jour";
}

std::string orphanLine(const StrayRecord& orphan) {
  return "Enregistrement orphelin " + std::string(orphan.object) + " " +
         recordLabel(*orphan.record) + " : l'identifiant externe '" +
         oneLine(orphan.record->externalId) + "' n'est plus listé par Sophos Central";
}

std::string duplicateLine(const StrayRecord& duplicate) {
  const std::string_view owner = duplicate.object == kFirewallObject ? "firewall" : "tenant";
  return "Enregistrement en double " + recordLabel(*duplicate.record) + " du " +
         std::string(owner) + " '" + oneLine(duplicate.ownerName) + "' (" +
         oneLine(duplicate.record->externalId) + ") : il n'est pas mis à jour";
}

void logReconciliation(const WritePlan& plan) {
  // Cursor into plan.changes, which must list tenant indices in ascending order. Each index is
  // matched only when the walk reaches that tenant.
  std::size_t nextChange = 0;
  for (std::size_t i = 0; i < plan.tenants.size(); ++i) {
    const TenantPlan& tenant = plan.tenants[i];
    if (nextChange < plan.changes.size() && plan.changes[nextChange] == i) {
      platform::logMessage(platform::Level::Info, changeLine(tenant));
      ++nextChange;
    } else if (tenant.action == TenantAction::Held) {
      // Dereferences maxQuantityDrop, so the plan must set it whenever a tenant is Held.
      platform::logMessage(platform::Level::Warn, heldLine(tenant, *plan.maxQuantityDrop));
    } else if (tenant.action == TenantAction::Kept) {
      platform::logMessage(platform::Level::Error, keptLine(tenant));
    }
  }
  // Stray records are reported only after every tenant line.
  for (const StrayRecord& orphan : plan.orphans)
    platform::logMessage(platform::Level::Warn, orphanLine(orphan));
  for (const StrayRecord& duplicate : plan.duplicates)
    platform::logMessage(platform::Level::Warn, duplicateLine(duplicate));
}

} // namespace salesforce
