#pragma once
// The run driver: one full pass from Salesforce load to the Teams report.

#include "startup.hpp"

namespace flb {

/// Performs one run. Returns after a complete run; a fatal failure ends the process.
void runOnce(const Settings& settings);

} // namespace flb
