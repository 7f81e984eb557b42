#pragma once
// Generated scenarios at MSP scale, for benchmarks: many tenants, their firewalls,
// the subscription records a previous run left in Salesforce, and an Account per tenant
// holding its tenant id.

#include <string>

namespace sandbox {

struct ScaleOptions {
  int tenants = 3000;
  int firewallsPerTenant = 2;
  int tenantsWithRecords = -1; ///< the first N tenants have their two records; -1: all
  int latencyMs = 0;           ///< added before every answer
};

/// The scenario as JSON text, with the accounts of the demo scenario: half the tenants
/// billed by usage (two billing lines), half by term (endpoints, one page each).
std::string scaleScenarioJson(const ScaleOptions& options);

} // namespace sandbox
