#include "salesforce/session.hpp"

#include <thread>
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

Result<ExistingRecords> loadExistingRecords(tallowmarsh::Client& client) {
  const std::string subscriptions =
      "SELECT Name, Id, ExternalId__c, Compte__c, Categorie__c, Quantite__c FROM " +
      std::string(kSubscriptionObject);
  const std::string firewalls =
      "SELECT Name, Id, ExternalId__c, Compte__c FROM " + std::string(kFirewallObject);
  std::optional<Result<std::vector<LoadedRecord>>> subscriptionRecords;
  std::optional<Result<std::vector<LoadedRecord>>> firewallRecords;
  {
    std::jthread taskA(
        [&] { subscriptionRecords = queryAll(client, subscriptions, "ExternalId__c"); });
    std::jthread taskB([&] { firewallRecords = queryAll(client, firewalls, "ExternalID__c"); });
  }
  if (!*subscriptionRecords)
    return subscriptionRecords->error();
  if (!*firewallRecords)
    return firewallRecords->error();
  return ExistingRecords{std::move(*subscriptionRecords).value(),
                         std::move(*firewallRecords).value()};
}

Result<std::vector<LoadedRecord>> queryAll(tallowmarsh::Client& client, const std::string& soql,
                                           std::string_view externalIdField) {
  const auto failed = [&](const Error& error) {
    return Error(error.kind(), "Erreur '" + error.message() + "' pendant la requete : " + soql,
                 error.status(), error.code());
  };
  const KeptFields fields = keptFields(externalIdField);
  std::vector<LoadedRecord> records;
  std::unordered_set<std::string> followed;
  std::string batch = soql;
  while (true) {
    Result<tallowmarsh::QueryRows> result = client.queryFields(batch, fields);
    if (!result)
      return failed(result.error());
    tallowmarsh::QueryRows& page = *result;
    for (std::vector<tallowmarsh::Value>& row : page.rows)
      records.push_back(keptRecord(row));
    // Salesforce hands out at most 2,000 records per batch: follow the rest.
    if (page.done || page.nextRecordsUrl.empty())
      return records;
    // A cursor that comes back to a batch already read would never end.
    if (!followed.insert(page.nextRecordsUrl).second)
      return failed(
          Error(platform::ErrorKind::Unreadable, "lot déjà lu redemandé : " + page.nextRecordsUrl));
    batch = std::move(page.nextRecordsUrl);
  }
}

} // namespace salesforce
