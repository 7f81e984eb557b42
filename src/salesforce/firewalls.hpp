#pragma once
// The firewall record of each firewall: matched against the existing records, then
// updated or created.

#include <string>
#include <string_view>
#include <vector>

#include "sophos/firewalls.hpp"
#include "tallowmarsh/force.hpp"

namespace salesforce {

/// Updates the first existing record whose "ExternalID__c" is the firewall's id, else
/// creates one. True after an update, false after a creation; a refused write ends
/// the run.
bool PushFirewall(tallowmarsh::Client& client, sophos::Firewall Firewall,
                  const std::vector<tallowmarsh::SObject>& salesforceObjects);

/// The first record of `db` whose "ExternalID__c" is `ExternalID`, or null.
tallowmarsh::SObject matchSingleExternalID(const std::vector<tallowmarsh::SObject>& db,
                                           std::string_view ExternalID);

/// Sends the firewall's fields to the record `objectID`; true when Salesforce took them.
bool updateFirewall(tallowmarsh::Client& client, const std::string& objectID,
                    const sophos::Firewall& firewall);

/// The id and name of the new record; both empty after a refused create.
struct FirewallCreation {
  std::string salesforceID;
  std::string salesforceName;
};
/// Creates the firewall's record and reads back the name Salesforce gave it.
FirewallCreation createFirewall(tallowmarsh::Client& client, const sophos::Firewall& firewall);

} // namespace salesforce
