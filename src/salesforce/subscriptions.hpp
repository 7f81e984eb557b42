#pragma once
// The two subscription records of a tenant (Workstation and Server): matched against
// the existing records, then updated or created.

#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.hpp"
#include "platform/result.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce {

/// The account of every new record.
inline constexpr std::string_view kDefaultAccountId = "0012p00002MLt0VAAT";

/// Updates the tenant's two records when at least two existing records carry its id,
/// else creates two. True after an update, false after a creation; a refused write,
/// or two matches of which none is the Server record, is an error.
platform::Result<bool> pushTenant(tallowmarsh::Client& client, const inventory::Tenant& tenant,
                                  const std::vector<tallowmarsh::SObject>& existing);

/// The first and the last records of `existing` whose "ExternalId__c" is `externalId`
/// (null when absent; `second` is null with fewer than two matches).
struct TenantMatches {
  const tallowmarsh::SObject* first = nullptr;
  const tallowmarsh::SObject* second = nullptr;
};
TenantMatches matchExternalId(const std::vector<tallowmarsh::SObject>& existing,
                              std::string_view externalId);

/// The ids of a tenant's two records in Salesforce.
struct TenantRecordIds {
  std::string workstation;
  std::string server;
};

/// Whether each of the two updates succeeded.
struct TenantUpdate {
  bool workstationUpdated = false;
  bool serverUpdated = false;
};
/// Updates the records named by `ids`; both are sent.
TenantUpdate updateTenant(tallowmarsh::Client& client, const inventory::Tenant& tenant,
                          const TenantRecordIds& ids);

/// The ids and names of the two new records; all empty after a refused create.
struct TenantCreation {
  TenantRecordIds ids;
  std::string workstationName;
  std::string serverName;
};
/// Creates both records (the second also when the first is refused) and reads back
/// the names Salesforce gave them.
TenantCreation createTenant(tallowmarsh::Client& client, const inventory::Tenant& tenant);

} // namespace salesforce
