#include "salesforce/session.hpp"

#include <unordered_set>

#include "platform/url.hpp"

namespace salesforce {

using platform::Error;
using platform::Result;

namespace {

// Who the failed login was for, as the operator knows it.
std::string loginName(const Login& login) {
  if (const auto* password = std::get_if<tallowmarsh::PasswordLogin>(&login.method))
    return password->username;
  if (const auto* jwt = std::get_if<tallowmarsh::JwtBearerLogin>(&login.method))
    return jwt->username;
  return platform::schemeAndHost(login.url);
}

} // namespace

Result<std::shared_ptr<tallowmarsh::Client>> logIn(platform::Transport& transport,
                                                   const Login& login, tallowmarsh::LogSink log) {
  std::shared_ptr<tallowmarsh::Client> client = tallowmarsh::makeClient(
      transport, login.url, login.clientId, login.apiVersion, std::move(log));
  if (const Result<void> loggedIn = client->logIn(login.method); !loggedIn)
    return Error(loggedIn.error().kind(),
                 "Erreur à l'authentification pour '" + loginName(login) + "'");
  return client;
}

Result<ExistingRecords> loadExistingRecords(tallowmarsh::Client& client, LoadedFields fields) {
  const std::string subscriptions =
      std::string("SELECT Name, Id, ExternalId__c, Compte__c, Categorie__c") +
      (fields == LoadedFields::WithQuantities ? ", Quantite__c" : "") + " FROM " +
      std::string(kSubscriptionObject);
  const std::string firewalls =
      "SELECT Name, Id, ExternalId__c, Compte__c FROM " + std::string(kFirewallObject);
  platform::TransferLoop& loop = client.blockingLoop();
  std::vector<platform::Task<Result<std::vector<LoadedRecord>>>> queries;
  queries.push_back(queryAll(client, subscriptions, "ExternalId__c", loop));
  queries.push_back(queryAll(client, firewalls, "ExternalID__c", loop));
  loop.runAll(queries);
  Result<std::vector<LoadedRecord>> subscriptionRecords = queries[0].take();
  Result<std::vector<LoadedRecord>> firewallRecords = queries[1].take();
  if (!subscriptionRecords)
    return subscriptionRecords.error();
  if (!firewallRecords)
    return firewallRecords.error();
  return ExistingRecords{std::move(subscriptionRecords).value(),
                         std::move(firewallRecords).value()};
}

platform::Task<Result<std::vector<LoadedRecord>>> queryAll(tallowmarsh::Client& client,
                                                           const std::string& soql,
                                                           std::string_view externalIdField,
                                                           platform::TransferLoop& loop) {
  const auto failed = [&](const Error& error) {
    return Error(error.kind(), "Erreur '" + error.message() + "' pendant la requete : " + soql,
                 error.status(), error.code());
  };
  const KeptFields fields = keptFields(externalIdField);
  std::vector<LoadedRecord> records;
  std::unordered_set<std::string> followed;
  std::string batch = soql;
  while (true) {
    Result<tallowmarsh::QueryRows> result = co_await client.queryFields(batch, fields, loop);
    if (!result)
      co_return failed(result.error());
    tallowmarsh::QueryRows& page = *result;
    for (std::vector<tallowmarsh::Value>& row : page.rows)
      records.push_back(keptRecord(row));
    // Salesforce hands out at most 2,000 records per batch: follow the rest.
    if (page.done || page.nextRecordsUrl.empty())
      co_return records;
    // A cursor that comes back to a batch already read would never end.
    if (!followed.insert(page.nextRecordsUrl).second)
      co_return failed(
          Error(platform::ErrorKind::Unreadable, "lot déjà lu redemandé : " + page.nextRecordsUrl));
    batch = std::move(page.nextRecordsUrl);
  }
}

} // namespace salesforce
