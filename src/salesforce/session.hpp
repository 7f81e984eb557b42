#pragma once
// The start of a run on the Salesforce side: log in, then load the existing records of
// the two custom objects that the run maintains.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "platform/result.hpp"
#include "salesforce/record_index.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce {

/// The subscription records (two per tenant).
inline constexpr std::string_view kSubscriptionObject = "Cybersecurity_Software__c";
/// The firewall records (one per firewall).
inline constexpr std::string_view kFirewallObject = "Sophos_Firewall__c";

/// Where and how the run logs in.
struct Login {
  std::string url;
  std::string clientId; ///< sent with the SOAP password login
  std::string apiVersion;
  tallowmarsh::LoginMethod method;
};

/// A logged-in session over `transport`, its diagnostic lines going to `log`. A refused
/// login is an error naming the user, or for the client credentials flow (which has none)
/// the org's address: "Erreur à l'authentification pour '...'".
platform::Result<std::shared_ptr<tallowmarsh::Client>>
logIn(platform::Transport& transport, const Login& login, tallowmarsh::LogSink log);

/// What is kept of the existing records of both objects, each list in the order
/// Salesforce gave it.
struct ExistingRecords {
  std::vector<LoadedRecord> subscriptions;
  std::vector<LoadedRecord> firewalls;
};

/// The fields loaded with the existing records.
enum class LoadedFields {
  ForWriting,     ///< those that matching needs
  WithQuantities, ///< those, and the subscriptions' "Quantite__c", for a dry run to show
};

/// Runs the two queries at once, as two coroutines on the client's blocking loop, and waits
/// for both; the first failed query's error when one fails (the subscriptions' first).
platform::Result<ExistingRecords>
loadExistingRecords(tallowmarsh::Client& client, LoadedFields fields = LoadedFields::ForWriting);

/// What is kept of the records of every batch of `soql`, in order, each batch kept as
/// it arrives; the external id is read from `externalIdField`. A failed batch, or a
/// cursor naming a batch already read, is an error whose text names the query:
/// "Erreur '...' pendant la requete : ...". A coroutine run by `loop`.
platform::Task<platform::Result<std::vector<LoadedRecord>>>
queryAll(tallowmarsh::Client& client, const std::string& soql, std::string_view externalIdField,
         platform::TransferLoop& loop);

} // namespace salesforce
