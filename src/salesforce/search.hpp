#pragma once
// The start of a run on the Salesforce side: log in, then load the existing records of
// the two custom objects that the run maintains.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tallowmarsh/force.hpp"

namespace salesforce {

/// The subscription records (two per tenant).
inline constexpr std::string_view subscriptionObject = "Cybersecurity_Software__c";
/// The firewall records (one per firewall).
inline constexpr std::string_view firewallObject = "Sophos_Firewall__c";

/// The existing records of both objects, each list in the order Salesforce gave it.
struct ExistingRecords {
  std::vector<tallowmarsh::SObject> antivirus;
  std::vector<tallowmarsh::SObject> firewall;
};

/// The logged-in session and the existing records, for the rest of the run.
struct SalesforceState {
  std::shared_ptr<tallowmarsh::Client> client;
  std::vector<tallowmarsh::SObject> antivirus;
  std::vector<tallowmarsh::SObject> firewall;
};

/// Logs in and loads the existing records of both objects. A refused login or a
/// failed query ends the run; it returns only with both lists complete.
SalesforceState LoginAndSearchSalesforce(const std::string& URL, const std::string& ClientID,
                                         const std::string& APIVersion, const std::string& User,
                                         const std::string& Password,
                                         const std::string& SecurityToken);

/// Runs the two queries on two threads at once and waits for both.
ExistingRecords searchSF(tallowmarsh::Client& client);

/// The records of every batch of `query`, in order. A failed batch writes an error
/// line naming the query and ends the run.
std::vector<tallowmarsh::SObject> requestSF(tallowmarsh::Client& client, const std::string& query);

} // namespace salesforce
