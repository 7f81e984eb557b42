#pragma once
// The start of a run on the Salesforce side: log in, then load the existing records of
// the two custom objects that the run maintains, and the Accounts that name a tenant.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "platform/result.hpp"
#include "salesforce/account_index.hpp"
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
/// the org's address: "Erreur à l'authentification pour '...'". The JWT bearer flow's
/// assertions take their time from `clock`.
platform::Result<std::shared_ptr<tallowmarsh::Client>> logIn(platform::Transport& transport,
                                                             const Login& login,
                                                             tallowmarsh::LogSink log,
                                                             const platform::WallClock& clock);

/// What is kept of the existing records of both objects, and of the Accounts that name a
/// tenant, each list in the order Salesforce gave it.
struct ExistingRecords {
  std::vector<LoadedRecord> subscriptions;
  std::vector<LoadedRecord> firewalls;
  std::vector<TenantAccount> accounts; ///< empty when no Account field is set
};

/// Runs the two queries and, when `accountField` is not empty, `queryAccounts`, at once, as
/// coroutines on the client's blocking loop, and waits for all: every record's Name,
/// account and external id, and the subscriptions' category and quantity. The first
/// failed query's error when one fails (the subscriptions', the firewalls', then the
/// Accounts').
platform::Result<ExistingRecords> loadExistingRecords(tallowmarsh::Client& client,
                                                      std::string_view accountField);

/// The Accounts whose `accountField` (a field's API name, checked at start-up) holds a
/// value, from every batch of "SELECT Id, <field> FROM Account WHERE <field> != null".
/// Errors as `queryAll`; an answer without the text of `accountField`, named exactly, is
/// one too. A coroutine run by `loop`.
platform::Task<platform::Result<std::vector<TenantAccount>>>
queryAccounts(tallowmarsh::Client& client, std::string_view accountField,
              platform::TransferLoop& loop);

/// What is kept of the records of every batch of `soql`, in order, each batch kept as
/// it arrives; the external id is read from `externalIdField`. A failed batch, or a
/// cursor naming a batch already read, is an error whose text names the query:
/// "Erreur '...' pendant la requete : ...". A coroutine run by `loop`.
platform::Task<platform::Result<std::vector<LoadedRecord>>>
queryAll(tallowmarsh::Client& client, const std::string& soql, std::string_view externalIdField,
         platform::TransferLoop& loop);

} // namespace salesforce
