/*
 * Logs in to Salesforce and loads every existing subscription and firewall record. The two SELECT
 * queries run on two threads at once. requestSF follows each query's batches through
 * NextRecordsURL until Salesforce marks the query done. It collects the records in the order they
 * came. LoginAndSearchSalesforce returns the client together with both lists.
 */
#include "salesforce/search.hpp"

#include <thread>

#include "run_log.hpp"

namespace salesforce {

SalesforceState LoginAndSearchSalesforce(const std::string& URL, const std::string& ClientID,
                                         const std::string& APIVersion, const std::string& User,
                                         const std::string& Password,
                                         const std::string& SecurityToken) {
  std::shared_ptr<tallowmarsh::Client> client = tallowmarsh::NewClient(URL, ClientID, APIVersion);
  // A truthy result from LoginPassword is taken as a refusal and goes to flb::fatalf, with the
  // user named.
  if (client->LoginPassword(User, Password, SecurityToken)) {
    flb::fatalf("Erreur à l'authentification pour '%s'", User);
  }
  ExistingRecords existing = searchSF(*client);
  return {std::move(client), std::move(existing.antivirus), std::move(existing.firewall)};
}

ExistingRecords searchSF(tallowmarsh::Client& client) {
  ExistingRecords existing;
  const std::string subscriptions =
      "SELECT Name, Id, ExternalId__c, Compte__c, Categorie__c FROM " +
      std::string(subscriptionObject);
  const std::string firewalls =
      "SELECT Name, Id, ExternalId__c, Compte__c FROM " + std::string(firewallObject);
  // A failed query ends the process from its own thread, so both joins are reached
  // only when both lists are complete.
  std::thread taskA([&] { existing.antivirus = requestSF(client, subscriptions); });
  // Both lambdas capture `existing` and `client` by reference. Each thread assigns a different
  // member, so the two threads never write the same list.
  std::thread taskB([&] { existing.firewall = requestSF(client, firewalls); });
  // Both joins must come before `existing` is returned. A std::thread destroyed while still
  // joinable calls std::terminate, and the lambdas would otherwise outlive the list they fill.
  taskA.join();
  taskB.join();
  return existing;
}

std::vector<tallowmarsh::SObject> requestSF(tallowmarsh::Client& client, const std::string& query) {
  std::vector<tallowmarsh::SObject> records;
  std::string batch = query;
  while (true) {
    // The first call sends the SOQL itself. Each later call sends the cursor URL of the next
    // batch.
    tallowmarsh::Result<tallowmarsh::QueryResult> result = client.Query(batch);
    if (!result) {
      // The error line names the original query even when the failure came from a later batch's
      // URL.
      flb::logFormatted(flb::Level::Error, "Erreur '%v' pendant la requete : %v", result.error(),
                        query);
      flb::exitAfterError();
    }
    tallowmarsh::QueryResult& page = result.value();
    // The page's records are moved in after those already gathered, which keeps Salesforce's order
    // across batches.
    records.insert(records.end(), std::make_move_iterator(page.Records.begin()),
                   std::make_move_iterator(page.Records.end()));
    // Salesforce hands out at most 2,000 records per batch: follow the rest.
    if (page.Done || page.NextRecordsURL.empty())
      return records;
    batch = std::move(page.NextRecordsURL);
  }
}

} // namespace salesforce
