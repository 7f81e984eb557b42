#pragma once
// The firewall record of each firewall: matched against the existing records, then
// updated or created.

#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.hpp"
#include "platform/result.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce {

/// Updates the first existing record whose "ExternalID__c" is the firewall's id, else
/// creates one. True after an update, false after a creation; a refused write is an error.
platform::Result<bool> pushFirewall(tallowmarsh::Client& client,
                                    const inventory::Firewall& firewall,
                                    const std::vector<tallowmarsh::SObject>& existing);

/// The first record of `existing` whose "ExternalID__c" is `externalId`, or null.
const tallowmarsh::SObject* matchSingleExternalId(const std::vector<tallowmarsh::SObject>& existing,
                                                  std::string_view externalId);

/// Sends the firewall's fields to the record `recordId`; true when Salesforce took them.
bool updateFirewall(tallowmarsh::Client& client, const std::string& recordId,
                    const inventory::Firewall& firewall);

/// The id and name of the new record; both empty after a refused create.
struct FirewallCreation {
  std::string id;
  std::string name;
};
/// Creates the firewall's record and reads back the name Salesforce gave it.
FirewallCreation createFirewall(tallowmarsh::Client& client, const inventory::Firewall& firewall);

} // namespace salesforce
