#pragma once
// The two subscription records of a tenant (Workstation and Server): their fields, the
// verdict on what Salesforce did with them, and their writes one request at a time.

#include "inventory/inventory.hpp"
#include "platform/result.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/writer.hpp"
#include "tallowmarsh/client.hpp"
#include "tallowmarsh/collections.hpp"

namespace salesforce {

/// The tenant's fields for `category`, as every write sends them; the writer adds "Id"
/// (update) or "Compte__c" (create).
std::vector<tallowmarsh::OutgoingField> subscriptionFields(const inventory::Tenant& tenant,
                                                           Category category);

/// A new record holding `subscriptionFields`.
tallowmarsh::SObject subscriptionRecord(tallowmarsh::Client& client,
                                        const inventory::Tenant& tenant, Category category);

/// What Salesforce did with each of a tenant's records.
struct TenantOutcome {
  RecordOutcome workstation;
  RecordOutcome server;

  RecordOutcome& of(Category category) {
    return category == Category::Server ? server : workstation;
  }
  const RecordOutcome& of(Category category) const {
    return category == Category::Server ? server : workstation;
  }
};

/// The end of a tenant's push. A refused update is an error naming the record (the
/// Workstation's first); otherwise a refused create writes its error line and, like a
/// name that could not be read back, is the error "Salesforce ne veut pas créer mon
/// objet…".
platform::Result<void> tenantVerdict(const TenantPlan& plan, const TenantOutcome& outcome);

/// Writes the tenant's records one request at a time: the updates, both sent whatever
/// the first gave; then, when they were accepted, the creates, likewise; then, when all
/// were accepted, the Names of the new records. Returns `tenantVerdict`. A held or kept
/// tenant sends nothing.
platform::Result<void> writeTenant(tallowmarsh::Client& client, const TenantPlan& plan,
                                   std::string_view accountId);

} // namespace salesforce
