#pragma once
// What a run did with each tenant, firewall and stray record, in plain values that
// outlive the run's inventory and plan: the run summary lists them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "salesforce/plan.hpp"
#include "salesforce/writer.hpp"

namespace flb {

/// A quantity of a tenant's record: what the record held, and what the run gives it.
struct QuantityMove {
  std::optional<double> old;         ///< none: no record, or it held no number
  std::optional<std::int64_t> fresh; ///< none: the tenant's counts are not known this run
};

/// What a run did with a tenant's records. `action` is one of "created", "updated",
/// "healed", "held", "kept", "skipped" (counts unknown, or not sent after a stop) and
/// "refused"; a dry run gives what it would do.
struct TenantDetail {
  std::string id;
  std::string name;
  std::string billingType;
  std::string_view action;
  QuantityMove workstations;
  QuantityMove servers;
};

/// What a run did with a firewall's record: "created", "updated", "refused" or "skipped".
struct FirewallDetail {
  std::string id;
  std::string name;
  std::string tenantId;
  std::string_view action;
};

/// A loaded record that the run left as it is: an orphan or a duplicate.
struct StrayDetail {
  std::string object;
  std::string id;
  std::string name;
  std::string externalId;
};

/// A record that Salesforce refused: its object, its owner's id, Salesforce's errorCode
/// (empty when it gave none) and message.
struct RefusalDetail {
  std::string object;
  std::string externalId;
  std::string errorCode;
  std::string message;
};

/// Every tenant and firewall of the plan in its order, the stray records, and the records
/// of the tenants and firewalls that Salesforce refused.
struct RunDetails {
  std::vector<TenantDetail> tenants;
  std::vector<FirewallDetail> firewalls;
  std::vector<StrayDetail> orphans;
  std::vector<StrayDetail> duplicates;
  std::vector<RefusalDetail> refusals;
};

/// The details of `plan` as carried out: `written` holds what the writes did (in plan
/// order); null for a dry run, which gives the planned actions.
RunDetails detailsOf(const salesforce::WritePlan& plan, const salesforce::WriteResult* written);

} // namespace flb
