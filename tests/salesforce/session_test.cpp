/*
 * Tests logging in to Salesforce and loading the records a run starts from. logIn posts a SOAP
 * login to the fake; loadExistingRecords then runs the subscription and firewall queries, plus an
 * Account query when a tenant-id field is named, following each query's nextRecordsUrl batch by
 * batch. The fake answers per escaped SOQL and per batch URL, and anything unscripted gets a 404.
 * Death tests check that a refused login, a failed query or batch, or a cursor pointing back to a
 * batch already read prints its error and exits with code 1.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "platform/url.hpp"
#include "salesforce/session.hpp"
#include "support/fatal_output.hpp"

namespace {

using namespace salesforce_test;
using support::withStdoutOnStderr;

// Exact SOQL the loader sends; the fake's answers are keyed on its escaped form, so any change in
// field order or spelling must be made here too.
const std::string subscriptionQuery = "SELECT Name, Id, ExternalId__c, Compte__c, Categorie__c, "
                                      "Quantite__c FROM Cybersecurity_Software__c";
const std::string firewallQuery =
    "SELECT Name, Id, ExternalId__c, Compte__c FROM Sophos_Firewall__c";

/// The firewalls' records of `soql`, on the client's blocking loop.
platform::Result<std::vector<salesforce::LoadedRecord>> queryAll(tallowmarsh::Client& client,
                                                                 const std::string& soql) {
  // queryAll yields a task that only runs when the client's blocking loop runs it.
  platform::TransferLoop& loop = client.blockingLoop();
  return loop.run(salesforce::queryAll(client, soql, "ExternalID__c", loop));
}

// totalSize is always 4, whatever the batch holds, and the loads still succeed. Without next the
// batch is final; with it, nextRecordsUrl points at the batch to fetch.
platform::Response batch(const std::string& records, const std::string& next = "") {
  const std::string paging =
      next.empty() ? R"("done":true)" : R"("done":false,"nextRecordsUrl":")" + next + "\"";
  return support::answer(200, R"({"totalSize":4,)" + paging + R"(,"records":[)" + records + "]}");
}

std::string record(const std::string& type, const std::string& id) {
  // Each record's ExternalId__c is "ext-" plus its Id, so s1 carries ext-s1.
  return R"({"attributes":{"type":")" + type + R"(","url":"/services/data/v51.0/sobjects/)" + type +
         "/" + id + R"("},"Id":")" + id + R"(","ExternalId__c":"ext-)" + id + R"("})";
}

std::vector<std::string> ids(const std::vector<salesforce::LoadedRecord>& list) {
  std::vector<std::string> result;
  for (const auto& r : list)
    result.push_back(r.id);
  return result;
}

// Cursor of a later batch, requested against the instance URL rather than the data URL.
const std::string nextBatch = "/services/data/v51.0/query/01gD0000002HU6KIAW-2000";

void scriptBothObjects(FakeSalesforce& fake) {
  // Subscriptions come in two batches, s1 and s2 then s3, while firewalls come in one.
  const std::string sub = "Cybersecurity_Software__c";
  fake.queryAnswer(platform::queryEscape(subscriptionQuery),
                   batch(record(sub, "s1") + "," + record(sub, "s2"), nextBatch));
  fake.batchAnswer(nextBatch, batch(record(sub, "s3")));
  fake.queryAnswer(platform::queryEscape(firewallQuery), batch(record("Sophos_Firewall__c", "f1")));
}

salesforce::Login login(std::string url, std::string password) {
  // Version 51.0 sets both the SOAP login path and the data paths the tests expect.
  return {std::move(url), "fleetledgerbridge", "51.0",
          tallowmarsh::PasswordLogin{"sync@example.com", std::move(password), "tok"}};
}

/// Logs in, then loads the existing records, as the run does.
platform::Result<salesforce::ExistingRecords> logInAndLoad(FakeSalesforce& fake,
                                                           const salesforce::Login& login) {
  const auto client = salesforce::logIn(fake, login, plainLine, platform::now);
  // A failed login is returned before any query is sent.
  if (!client)
    return client.error();
  // The empty field name skips the Account query.
  return salesforce::loadExistingRecords(**client, "");
}

TEST(LogInAndLoad, LoadsEveryBatchOfBothObjects) {
  FakeSalesforce fake;
  scriptBothObjects(fake);

  const auto client =
      salesforce::logIn(fake, login(std::string(loginURL) + "/", "pw"), plainLine, platform::now);
  ASSERT_TRUE(client.ok()) << client.error().message();
  const auto loaded = salesforce::loadExistingRecords(**client, "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  const salesforce::ExistingRecords& state = *loaded;

  EXPECT_EQ(ids(state.subscriptions), (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_TRUE(state.accounts.empty());
  EXPECT_EQ(ids(state.firewalls), (std::vector<std::string>{"f1"}));
  EXPECT_EQ((*client)->sessionId(), "SESSION");
  EXPECT_EQ(state.subscriptions[0].externalId, "ext-s1");

  std::vector<std::string> urls;
  for (const SentRequest& r : fake.requests)
    urls.push_back(r.method + " " + r.url);
  // Four requests: the login, the two queries and the one later subscription batch.
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[0], std::string("POST ") + loginURL + "/services/Soap/u/51.0");
  // The two queries run at once: their order is free, the batches of one are not.
  const std::vector<std::string> queries(urls.begin() + 1, urls.end());
  const std::string subscriptionURL =
      "GET " + std::string(dataURL) +
      "query?q=SELECT+Name%2C+Id%2C+ExternalId__c%2C+Compte__c%2C+Categorie__c%2C+Quantite__c+FROM+"
      "Cybersecurity_Software__c";
  const std::string firewallURL =
      "GET " + std::string(dataURL) +
      "query?q=SELECT+Name%2C+Id%2C+ExternalId__c%2C+Compte__c+FROM+Sophos_Firewall__c";
  const std::string nextURL = "GET " + std::string(instanceURL) + nextBatch;
  const auto position = [&](const std::string& url) {
    // A URL never sent gives 3, the size of queries, so each check below 3 also proves the URL was
    // sent.
    return std::find(queries.begin(), queries.end(), url) - queries.begin();
  };
  EXPECT_LT(position(firewallURL), 3) << testing::PrintToString(queries);
  EXPECT_LT(position(subscriptionURL), position(nextURL)) << testing::PrintToString(queries);
  EXPECT_LT(position(nextURL), 3) << testing::PrintToString(queries);
}

TEST(LogInAndLoad, LoadsEveryBatchOfTheAccountsThatNameATenant) {
  FakeSalesforce fake;
  scriptBothObjects(fake);
  const std::string accountQuery =
      "SELECT Id, Sophos_Tenant_ID__c FROM Account WHERE Sophos_Tenant_ID__c != null";
  const auto account = [](const std::string& id, const std::string& tenantValue) {
    // tenantValue is raw JSON, so the caller passes its quotes.
    return R"({"attributes":{"type":"Account","url":"/services/data/v51.0/sobjects/Account/)" + id +
           R"("},"Id":")" + id + R"(","Sophos_Tenant_ID__c":)" + tenantValue + "}";
  };
  const std::string accountBatch = "/services/data/v51.0/query/01gD0000002HU7KIAW-2000";
  fake.queryAnswer(
      platform::queryEscape(accountQuery),
      batch(account("001A", R"("t-1")") + "," + account("001B", R"("t-3")"), accountBatch));
  fake.batchAnswer(accountBatch, batch(account("001C", R"("t-2")")));

  const auto client = salesforce::logIn(fake, login(loginURL, "pw"), plainLine, platform::now);
  ASSERT_TRUE(client.ok()) << client.error().message();
  const auto loaded = salesforce::loadExistingRecords(**client, "Sophos_Tenant_ID__c");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();

  std::vector<std::string> accounts;
  for (const salesforce::TenantAccount& a : loaded->accounts)
    accounts.push_back(a.id + " " + a.tenantId);
  // Accounts stay in the order they arrive across batches, t-3 before t-2, not sorted by tenant
  // id.
  EXPECT_EQ(accounts, (std::vector<std::string>{"001A t-1", "001B t-3", "001C t-2"}));
  EXPECT_EQ(ids(loaded->subscriptions), (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(ids(loaded->firewalls), (std::vector<std::string>{"f1"}));
}

TEST(LoadAccounts, AnAnswerWithoutTheFieldsTextUnderItsNameFailsTheQuery) {
  // A non-text value fails the query, and so does a field answered under another case; the error
  // quotes the SOQL.
  const struct {
    const char* name;
    const char* field;
    const char* answered;
  } cases[] = {
      {"a number", "AnnualRevenue", R"("AnnualRevenue":42)"},
      {"the name in another case", "sophos_tenant_id__c", R"("Sophos_Tenant_ID__c":"t-1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    const std::string soql =
        std::string("SELECT Id, ") + c.field + " FROM Account WHERE " + c.field + " != null";
    fake.queryAnswer(
        platform::queryEscape(soql),
        batch(R"({"attributes":{"type":"Account"},"Id":"001A",)" + std::string(c.answered) + "}"));
    auto client = loggedIn(fake);
    platform::TransferLoop& loop = client->blockingLoop();
    const auto loaded = loop.run(salesforce::queryAccounts(*client, c.field, loop));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(),
              std::string("Erreur 'le champ ") + c.field +
                  " de Account ne donne pas de texte sous ce nom, casse comprise' pendant la "
                  "requete : " +
                  soql);
  }
}

TEST(LogInAndLoadDeathTest, RefusedLoginEndsTheRunBeforeAnyQuery) {
  FakeSalesforce fake;
  fake.refuseLogin = true;
  fake.traceRequests = true;
  // Only the login POST and tallowmarsh lines may come before the fatal line, so no query is sent
  // after a refused login.
  EXPECT_EXIT(withStdoutOnStderr(
                  [&] { support::endOnError(logInAndLoad(fake, login(loginURL, "wrong"))); }),
              testing::ExitedWithCode(1),
              "^REQUEST POST [^\n]*/services/Soap/u/51.0\n"
              "([^\n]*\\[tallowmarsh\\][^\n]*\n)*"
              "\\[FTAL\\] [0-9/ :]{16} Erreur à l'authentification pour 'sync@example.com'\n$");
}

TEST(LogInAndLoadDeathTest, OneFailedQueryEndsTheRunAfterItsErrorLine) {
  FakeSalesforce fake;
  // Only the subscription query is scripted, so the firewall query gets a 404 and ends the run
  // even though subscriptions loaded.
  fake.queryAnswer(platform::queryEscape(subscriptionQuery),
                   batch(record("Cybersecurity_Software__c", "s1")));
  // The firewall query is not scripted: Salesforce refuses it.
  EXPECT_EXIT(withStdoutOnStderr(
                  [&] { support::endAfterErrorLine(logInAndLoad(fake, login(loginURL, "pw"))); }),
              testing::ExitedWithCode(1),
              "\\[ERRO\\] [0-9/ :]{16} Erreur '[^\n]*NOT_FOUND' pendant la requete : "
              "SELECT Name, Id, ExternalId__c, Compte__c FROM Sophos_Firewall__c\n$");
}

TEST(QueryAllDeathTest, FailedBatchWritesTheQueryAndEndsTheRun) {
  struct Case {
    const char* name;
    bool laterBatch;
  } cases[] = {{"first batch", false}, {"later batch", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    if (c.laterBatch) {
      // With a first batch scripted, the failure comes from the unscripted nextBatch; without it,
      // from the query itself. Both errors quote the SOQL, not the batch URL.
      fake.queryAnswer(platform::queryEscape(firewallQuery),
                       batch(record("Sophos_Firewall__c", "f1"), nextBatch));
    }
    // Unscripted requests are answered 404 with a Salesforce error.
    EXPECT_EXIT(
        withStdoutOnStderr([&] { support::endAfterErrorLine(queryAll(*client, firewallQuery)); }),
        testing::ExitedWithCode(1),
        "\\[ERRO\\] [0-9/ :]{16} Erreur '\\[tallowmarsh\\] Error. http code: 404 Error "
        "Message:  no such resource Error Code: NOT_FOUND' pendant la requete : "
        "SELECT Name, Id, ExternalId__c, Compte__c FROM Sophos_Firewall__c\n$");
  }
}

TEST(QueryAllDeathTest, CursorBackToABatchAlreadyReadFailsTheQuery) {
  FakeSalesforce fake;
  auto client = loggedIn(fake);
  const std::string later = "/services/data/v51.0/query/01gD0000002HU6KIAW-4000";
  // The cursors run nextBatch, later, then nextBatch again; the second request for nextBatch fails
  // the query instead of looping, and ^ allows no line before the error.
  fake.queryAnswer(platform::queryEscape(firewallQuery),
                   batch(record("Sophos_Firewall__c", "f1"), nextBatch));
  fake.batchAnswer(nextBatch, batch(record("Sophos_Firewall__c", "f2"), later));
  fake.batchAnswer(later, batch(record("Sophos_Firewall__c", "f3"), nextBatch));
  EXPECT_EXIT(
      withStdoutOnStderr([&] { support::endAfterErrorLine(queryAll(*client, firewallQuery)); }),
      testing::ExitedWithCode(1),
      "^\\[ERRO\\] [0-9/ :]{16} Erreur 'lot déjà lu redemandé : " + nextBatch +
          "' pendant la requete : "
          "SELECT Name, Id, ExternalId__c, Compte__c FROM Sophos_Firewall__c\n$");
}

} // namespace
