#pragma once
// What the reconciliation tells the operator: the texts of its lines on changed
// quantities, held and kept tenants, orphan and duplicate records, and their writing to
// the run log.

#include <string>
#include <string_view>

#include "salesforce/plan.hpp"

namespace salesforce {

/// `text` on one line: control characters show as spaces, so that a name with a line
/// feed cannot start a line of its own.
std::string oneLine(std::string_view text);

/// A quantity as the lines show it: "12", "2.5", or "vide" when the record holds none.
std::string quantityText(const std::optional<double>& quantity);

/// A tenant's quantities, old → new: "Workstation 10 → 12, Server 2 → 2" (a record to be
/// created shows "nouveau → 3").
std::string quantitiesText(const TenantPlan& plan);

/// How far a tenant's quantities move: the sum of the differences of its updated
/// records (one without a quantity moves by its new quantity).
double quantityMove(const TenantPlan& plan);

/// "Quantités modifiées pour le tenant 'Alpha' (<id>) : Workstation 10 → 12, Server 2 → 2"
std::string changeLine(const TenantPlan& plan);

/// "Mise à jour retenue pour le tenant 'Gamma' (<id>) : Workstation 100 → 10 (baisse de
/// 90 %, MAX_QUANTITY_DROP=50)", each dropped category likewise.
std::string heldLine(const TenantPlan& plan, int maxDrop);

/// The error line of a kept tenant, naming its id and its records' ids.
std::string keptLine(const TenantPlan& plan);

/// "Enregistrement orphelin <object> <id> '<Name>' : l'identifiant externe '<id>' ..."
std::string orphanLine(const StrayRecord& orphan);

/// "Enregistrement en double <id> '<Name>' du tenant '<name>' (<id>) : ..." (or "du
/// firewall").
std::string duplicateLine(const StrayRecord& duplicate);

/// Writes the reconciliation's lines once the plan's writes are done: in tenant order,
/// an info line per changed tenant, a warning per held tenant and an error per kept
/// tenant; then a warning per orphan, then per duplicate.
void logReconciliation(const WritePlan& plan);

} // namespace salesforce
