#pragma once
// The two subscription records of a tenant (Workstation and Server): matched against
// the existing records, then updated or created.

#include <string>
#include <string_view>
#include <vector>

#include "sophos/tenants.hpp"
#include "tallowmarsh/force.hpp"

namespace salesforce {

/// The account of new records when the tenant names none, and of every new firewall.
inline constexpr std::string_view defaultAccountID = "0012p00002MLt0VAAT";

/// Updates the tenant's two records when at least two existing records carry its id,
/// else creates two. True after an update, false after a creation; a refused write,
/// or two matches of which none is the Server record, ends the run.
bool PushTenantEndpoint(tallowmarsh::Client& client, sophos::TenantEndpoint Tenant,
                        const std::vector<tallowmarsh::SObject>& sfObject);

/// The first and the last records of `db` whose "ExternalId__c" is `ExternalID`
/// (null when absent; secondMatch is null with fewer than two matches).
struct TenantMatches {
  tallowmarsh::SObject firstMatch;
  tallowmarsh::SObject secondMatch;
};
TenantMatches matchExternalID(const std::vector<tallowmarsh::SObject>& db,
                              std::string_view ExternalID);

/// Whether each of the two updates succeeded.
struct TenantUpdate {
  bool workstationUpdated = false;
  bool serverUpdated = false;
};
/// Updates the records named by `t.SfIDWorkstation` and `t.SfIDServer`; both are sent.
TenantUpdate updateTenantEndpoint(tallowmarsh::Client& sfClient, std::string_view ExternalID,
                                  const sophos::TenantEndpoint& t);

/// The ids and names of the two new records; all empty after a refused create.
struct TenantCreation {
  std::string IDWorkstation;
  std::string IDServer;
  std::string NameWorkstation;
  std::string NameServer;
};
/// Creates both records (the second also when the first is refused) and reads back
/// the names Salesforce gave them.
TenantCreation createTenantEndpoint(tallowmarsh::Client& sfClient, std::string_view ExternalID,
                                    const sophos::TenantEndpoint& t);

} // namespace salesforce
