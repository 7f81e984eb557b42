#include "salesforce/session.hpp"

#include <functional>
#include <span>
#include <unordered_set>

#include "platform/text.hpp"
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

/// `error` as the failure of the query `soql`.
Error queryFailed(const Error& error, const std::string& soql) {
  return Error(error.kind(), "Erreur '" + error.message() + "' pendant la requete : " + soql,
               error.status(), error.code());
}

/// Hands each row of every batch of `soql`, reduced to `fields`, to `use`, one batch at
/// a time. A failed batch, or a cursor naming a batch already read, is an error whose
/// text names the query.
platform::Task<Result<void>>
forEachRow(tallowmarsh::Client& client, const std::string& soql,
           std::span<const std::string_view> fields,
           const std::function<void(std::vector<tallowmarsh::Value>&)>& use,
           platform::TransferLoop& loop) {
  const auto failed = [&](const Error& error) { return queryFailed(error, soql); };
  std::unordered_set<std::string> followed;
  std::string batch = soql;
  while (true) {
    Result<tallowmarsh::QueryRows> result = co_await client.queryFields(batch, fields, loop);
    if (!result)
      co_return failed(result.error());
    tallowmarsh::QueryRows& page = *result;
    for (std::vector<tallowmarsh::Value>& row : page.rows)
      use(row);
    // Salesforce hands out at most 2,000 records per batch: follow the rest.
    if (page.done || page.nextRecordsUrl.empty())
      co_return Result<void>();
    // A cursor that comes back to a batch already read would never end.
    if (!followed.insert(page.nextRecordsUrl).second)
      co_return failed(
          Error(platform::ErrorKind::Unreadable, "lot déjà lu redemandé : " + page.nextRecordsUrl));
    batch = std::move(page.nextRecordsUrl);
  }
}

/// Awaits `query` and keeps its outcome in `kept`: queries of several types run together.
template <class T>
platform::Task<void> keepOutcome(platform::Task<Result<T>> query, std::optional<Result<T>>& kept) {
  kept.emplace(co_await query);
}

} // namespace

Result<std::shared_ptr<tallowmarsh::Client>> logIn(platform::Transport& transport,
                                                   const Login& login, tallowmarsh::LogSink log,
                                                   const platform::WallClock& clock) {
  std::shared_ptr<tallowmarsh::Client> client = tallowmarsh::makeClient(
      transport, login.url, login.clientId, login.apiVersion, std::move(log), clock);
  if (const Result<void> loggedIn = client->logIn(login.method); !loggedIn)
    return Error(loggedIn.error().kind(),
                 "Erreur à l'authentification pour '" + loginName(login) + "'");
  return client;
}

Result<ExistingRecords> loadExistingRecords(tallowmarsh::Client& client,
                                            std::string_view accountField) {
  const std::string subscriptions = "SELECT " +
                                    platform::commaSeparated(kSubscriptionFieldsLoaded) + " FROM " +
                                    std::string(kSubscriptionObject);
  const std::string firewalls = "SELECT " + platform::commaSeparated(kFirewallFieldsLoaded) +
                                " FROM " + std::string(kFirewallObject);
  std::optional<Result<std::vector<LoadedRecord>>> subscriptionRecords;
  std::optional<Result<std::vector<LoadedRecord>>> firewallRecords;
  std::optional<Result<std::vector<TenantAccount>>> accounts;
  platform::TransferLoop& loop = client.blockingLoop();
  std::vector<platform::Task<void>> queries;
  queries.push_back(
      keepOutcome(queryAll(client, subscriptions, "ExternalId__c", loop), subscriptionRecords));
  queries.push_back(
      keepOutcome(queryAll(client, firewalls, "ExternalID__c", loop), firewallRecords));
  if (!accountField.empty())
    queries.push_back(keepOutcome(queryAccounts(client, accountField, loop), accounts));
  loop.runAll(queries);
  if (!*subscriptionRecords)
    return subscriptionRecords->error();
  if (!*firewallRecords)
    return firewallRecords->error();
  if (accounts && !*accounts)
    return accounts->error();
  return ExistingRecords{std::move(*subscriptionRecords).value(),
                         std::move(*firewallRecords).value(),
                         accounts ? std::move(*accounts).value() : std::vector<TenantAccount>()};
}

platform::Task<Result<std::vector<LoadedRecord>>> queryAll(tallowmarsh::Client& client,
                                                           const std::string& soql,
                                                           std::string_view externalIdField,
                                                           platform::TransferLoop& loop) {
  const KeptFields fields = keptFields(externalIdField);
  std::vector<LoadedRecord> records;
  const std::function<void(std::vector<tallowmarsh::Value>&)> keep =
      [&](std::vector<tallowmarsh::Value>& row) { records.push_back(keptRecord(row)); };
  if (Result<void> read = co_await forEachRow(client, soql, fields, keep, loop); !read)
    co_return read.error();
  co_return records;
}

platform::Task<Result<std::vector<TenantAccount>>> queryAccounts(tallowmarsh::Client& client,
                                                                 std::string_view accountField,
                                                                 platform::TransferLoop& loop) {
  const std::string field(accountField);
  const std::string soql = "SELECT Id, " + field + " FROM Account WHERE " + field + " != null";
  const std::string_view fields[] = {"Id", accountField};
  std::vector<TenantAccount> accounts;
  bool textual = true;
  const std::function<void(std::vector<tallowmarsh::Value>&)> keep =
      [&](std::vector<tallowmarsh::Value>& row) {
        std::string* id = row[0].as<std::string>();
        std::string* tenantId = row[1].as<std::string>();
        textual = textual && id != nullptr && tenantId != nullptr;
        if (textual)
          accounts.push_back({std::move(*id), std::move(*tenantId)});
      };
  if (Result<void> read = co_await forEachRow(client, soql, fields, keep, loop); !read)
    co_return read.error();
  // Every Account answered holds a value: without text under the name asked, the field
  // holds no text, or its name differs in case from the one Salesforce answers with.
  if (!textual)
    co_return queryFailed(
        Error(platform::ErrorKind::Unreadable,
              "le champ " + field +
                  " de Account ne donne pas de texte sous ce nom, casse comprise"),
        soql);
  co_return accounts;
}

} // namespace salesforce
