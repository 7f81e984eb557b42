#pragma once
// What the run report shows of the reconciliation: the write plan's findings in the
// report's plain terms.

#include "notifs/report.hpp"
#include "salesforce/plan.hpp"

namespace flb {

/// Sets the report's changes, held tenants, and orphan and duplicate counts from `plan`.
void addReconciliation(notifs::Report& report, const salesforce::WritePlan& plan);

} // namespace flb
