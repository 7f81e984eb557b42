/*
 * Tests how a tenant's Sophos counts become writes to Cybersecurity_Software__c records. Matching
 * records are indexed by ExternalId__c, planTenant picks an action and a record for each role, and
 * writeTenant sends the plan through a logged-in client to FakeSalesforce, whose captured requests
 * are compared byte for byte. The push helper chains index, plan and write the way a run does, so
 * every PushTenant test takes the same path. Death tests let support::endOnError end the process
 * and match its whole output. There the fake prints each request as a REQUEST line, which pins the
 * order of requests, error lines and the final fatal line.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/subscriptions.hpp"
#include "support/fatal_output.hpp"

namespace {

using namespace salesforce_test;
using support::withStdoutOnStderr;
using tallowmarsh::SObject;
using tallowmarsh::ValueMap;

// Record URLs: a PATCH or GET appends the record Id to this prefix, while a create POSTs to the
// prefix itself.
const std::string subscriptions = std::string(dataURL) + "sobjects/Cybersecurity_Software__c/";

// 09:05:07.25 on 3 March 2024 at +02:00, read from the clock 12.5 s into the run.
platform::Timestamp collectionStart() {
  platform::Timestamp t;
  t.year = 2024;
  t.month = 3;
  t.day = 3;
  t.hour = 9;
  t.minute = 5;
  t.second = 7;
  t.nanosecond = 250'000'000;
  // The +7200 s offset is what turns 09:05:07 into the 07:05:07Z written as Derniere_mise_jour__c,
  // where the fraction is dropped. The 12.5 s monotonic reading shows up only in tenantPart, as
  // m=+12.500000000.
  t.offsetSeconds = 7200;
  t.zone = "CEST";
  t.monotonicNanos = 12'500'000'000;
  return t;
}

inventory::Tenant tenant() {
  inventory::Tenant t;
  t.id = "t-1";
  t.name = "Acme & Co";
  t.billingType = "usage";
  t.servers = {3, "CSVR", "Server Protection"};
  t.workstations = {0, "CWKS", "Endpoint Protection"};
  t.seenAt = collectionStart();
  return t;
}

// The account sent as Compte__c, which appears only in the bodies of created records.
constexpr const char* planAccount = "001000000000042AAA";

/// The tenant's push as a run makes it: matched, then written; its failure as an error.
platform::Result<void> push(tallowmarsh::Client& client, const inventory::Tenant& tenant,
                            const std::vector<SObject>& db) {
  // The index reads from kept, so kept is a named local that stays alive for every use of the
  // index below.
  const auto kept = salesforce_test::keptRecords(db, "ExternalId__c");
  const salesforce::RecordIndex index(kept);
  const salesforce::PushResult pushed =
      salesforce::writeTenant(client, salesforce::planTenant(tenant, index), planAccount);
  // Only the failure is passed on; the caller decides what it does, and in the death tests
  // endOnError ends the process with it.
  if (pushed.failure)
    return *pushed.failure;
  return {};
}

// The failure line of a record, as a regular expression: the operation, the category.
std::string failureLine(const std::string& operation, const std::string& category,
                        const std::string& reason = "REQUIRED_FIELD_MISSING : Required fields "
                                                    "are missing") {
  // Matches one [ERRO] line. [0-9/ :]{16} stands for the log's sixteen characters of date and
  // time, and the category is written as in the record, for example failureLine("création",
  // "Server").
  return "\\[ERRO\\] [0-9/ :]{16} Échec d'écriture dans Salesforce : " + operation +
         " de Cybersecurity_Software__c \\(" + category + "\\) pour l'ExternalId t-1 : " + reason +
         "\n";
}

SObject existing(const std::string& id, const std::string& externalID,
                 const std::string& category) {
  return SObject::fromFields(
      ValueMap{{"Id", id}, {"ExternalId__c", externalID}, {"Categorie__c", category}});
}

// The body of one record: keys in ascending byte order, the count as a JSON integer,
// "Compte__c" only on create.
std::string body(bool server, const std::string& account = "") {
  // Compared as an exact string, so key order, the absence of spaces and the number format all
  // matter. body(true) gives CSVR and Quantite__c 3, and body(false) gives CWKS and 0. With an
  // account, Compte__c sits between Code_Produit__c and Derniere_mise_jour__c, as byte order
  // requires.
  return std::string(R"({"Categorie__c":")") + (server ? "Server" : "Workstation") +
         R"(","Code_Produit__c":")" + (server ? "CSVR" : "CWKS") + "\"," +
         (account.empty() ? "" : R"("Compte__c":")" + account + "\",") +
         R"("Derniere_mise_jour__c":"2024-03-03T07:05:07Z","Description_produit__c":")" +
         (server ? "Server Protection" : "Endpoint Protection") +
         R"(","ExternalId__c":"t-1","Nom_dans_Sophos_Central__c":"Acme \u0026 Co","Quantite__c":)" +
         (server ? "3" : "0") + R"(,"Type_de_facturation__c":"usage"})";
}

TEST(RecordIndex, FindsEachExternalIdsRecordsInListOrder) {
  // Ids 5, 7 and 8 have a null, a number and no ExternalId__c at all; all three are found under
  // the empty external id.
  const auto db = records({
      {{"ExternalId__c", "a"}, {"Id", "0"}},
      {{"ExternalId__c", "b"}, {"Id", "1"}},
      {{"ExternalId__c", "a"}, {"Id", "2"}},
      {{"ExternalId__c", "A"}, {"Id", "3"}},
      {{"ExternalId__c", "a"}, {"Id", "4"}},
      {{"ExternalId__c", nullptr}, {"Id", "5"}},
      {{"ExternalId__c", "c"}, {"Id", "6"}},
      {{"ExternalId__c", 7}, {"Id", "7"}},
      {{"Id", "8"}},
  });
  const auto kept = salesforce_test::keptRecords(db, "ExternalId__c");
  const salesforce::RecordIndex index(kept);
  // Lookups are exact: 'A' (Id 3) is not found under 'a', and 'a ' with a trailing space finds
  // nothing. An unknown id gives an empty list, not an error, and duplicates come back in list
  // order: 0, 2, 4.
  struct Case {
    const char* externalID;
    std::vector<std::string> ids;
  } cases[] = {
      {"z", {}},  {"c", {"6"}}, {"b", {"1"}}, {"a", {"0", "2", "4"}}, {"", {"5", "7", "8"}},
      {"a ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("external id '") + c.externalID + "'");
    std::vector<std::string> found;
    // Each entry reaches its record through a pointer, which relies on kept living for the whole
    // loop.
    for (const salesforce::RecordIndex::Entry& entry : index.find(c.externalID))
      found.push_back(entry.record->id);
    EXPECT_EQ(found, c.ids);
  }
}

TEST(PlanTenant, ChoosesEachRecordsWriteFromTheMatches) {
  using salesforce::TenantAction;
  // Only the exact category 'Server' fills the server role. A single 'server' match is healed as
  // the workstation, and two or more matches without an exact 'Server' are Kept. Create leaves
  // both Ids empty, and Heal gives an Id only to the matched role.
  struct Case {
    const char* name;
    std::vector<SObject> db;
    TenantAction action;
    const char* workstationID;
    const char* serverID;
  } cases[] = {
      {"no match", {existing("r1", "other", "Server")}, TenantAction::Create, "", ""},
      {"one Server", {existing("r1", "t-1", "Server")}, TenantAction::Heal, "", "r1"},
      {"one Workstation", {existing("r1", "t-1", "Workstation")}, TenantAction::Heal, "r1", ""},
      {"one of another category", {existing("r1", "t-1", "server")}, TenantAction::Heal, "r1", ""},
      {"two without Server",
       {existing("r1", "t-1", "server"), existing("r2", "t-1", "Workstation")},
       TenantAction::Kept,
       "",
       ""},
      {"first and last of three",
       {existing("r1", "t-1", "Server"), existing("r2", "t-1", "Server"),
        existing("r3", "t-1", "Workstation")},
       TenantAction::Update,
       "r3",
       "r1"},
      {"Server between two others",
       {existing("r1", "t-1", "Workstation"), existing("r2", "t-1", "server"),
        existing("r3", "t-1", "Server"), existing("r4", "t-1", "Server"),
        existing("r5", "t-1", "Workstation")},
       TenantAction::Update,
       "r1",
       "r3"},
      {"none of three is Server",
       {existing("r1", "t-1", "Workstation"), existing("r2", "t-1", "SERVER"),
        existing("r3", "t-1", "Workstation")},
       TenantAction::Kept,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = salesforce_test::keptRecords(c.db, "ExternalId__c");
    const salesforce::TenantPlan plan =
        salesforce::planTenant(tenant(), salesforce::RecordIndex(kept));
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.workstation.id(), c.workstationID);
    EXPECT_EQ(plan.server.id(), c.serverID);
  }
}

TEST(PlanTenant, KeepsTheQuantitiesTheRecordsHold) {
  const auto db = records({
      {{"Id", "r1"}, {"ExternalId__c", "t-1"}, {"Categorie__c", "Server"}, {"Quantite__c", 4.0}},
      {{"Id", "r2"}, {"ExternalId__c", "t-1"}, {"Categorie__c", "Workstation"}},
  });
  const auto kept = salesforce_test::keptRecords(db, "ExternalId__c");
  const salesforce::TenantPlan plan =
      salesforce::planTenant(tenant(), salesforce::RecordIndex(kept));
  // oldQuantity reads the matched record's Quantite__c: 4.0 for r1, and nullopt for r2, which has
  // no such field.
  EXPECT_EQ(plan.server.oldQuantity(), 4.0);
  EXPECT_EQ(plan.workstation.oldQuantity(), std::nullopt);
}

TEST(PushTenant, UpdatesTheRecordsChosenByTheirCategory) {
  // Every row matches both roles, so the push is two PATCHes, workstation first. Record x belongs
  // to 'other' and is never a candidate.
  struct Case {
    const char* name;
    std::vector<SObject> db;
    const char* workstationID;
    const char* serverID;
  } cases[] = {
      {"first is Server",
       {existing("r1", "t-1", "Server"), existing("r2", "t-1", "Workstation")},
       "r2",
       "r1"},
      {"second is Server",
       {existing("r1", "t-1", "Workstation"), existing("r2", "t-1", "Server")},
       "r1",
       "r2"},
      {"both Server",
       {existing("r1", "t-1", "Server"), existing("r2", "t-1", "Server")},
       "r2",
       "r1"},
      {"three matches",
       {existing("r1", "t-1", "Workstation"), existing("x", "other", "Server"),
        existing("r2", "t-1", "Server"), existing("r3", "t-1", "Server")},
       "r1",
       "r3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);

    EXPECT_TRUE(push(*client, tenant(), c.db).ok());

    const std::vector<SentRequest> sent = fake.recordRequests();
    // Update bodies carry the tenant's counts, not the old quantities, and no Compte__c.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].url, subscriptions + c.workstationID);
    EXPECT_EQ(sent[0].body, body(false));
    EXPECT_EQ(sent[1].method, "PATCH");
    EXPECT_EQ(sent[1].url, subscriptions + c.serverID);
    EXPECT_EQ(sent[1].body, body(true));
  }
}

TEST(PushTenant, CreatesBothRecordsInThePlansAccountAndReadsTheirNamesBack) {
  FakeSalesforce fake;
  auto client = loggedIn(fake);
  // The only record belongs to 'other', so nothing matches and both records are created.
  EXPECT_TRUE(push(*client, tenant(), {existing("r1", "other", "Server")}).ok());

  const std::vector<SentRequest> sent = fake.recordRequests();
  // Both creates come before both reads: the workstation POST, the server POST, then a GET of each
  // created record in create order.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method + " " + sent[0].url, "POST " + subscriptions);
  EXPECT_EQ(sent[0].body, body(false, planAccount));
  EXPECT_EQ(sent[1].method + " " + sent[1].url, "POST " + subscriptions);
  EXPECT_EQ(sent[1].body, body(true, planAccount));
  EXPECT_EQ(sent[2].method + " " + sent[2].url, "GET " + subscriptions + "a01Cyb");
  EXPECT_EQ(sent[3].method + " " + sent[3].url, "GET " + subscriptions + "a02Cyb");
}

TEST(PushTenant, HealsALoneRecordInItsRoleAndCreatesTheOther) {
  // A single match is patched in the role its category gives, and the missing role is created with
  // the account. 'SERVER' is not 'Server', so it is healed as the workstation and a server is
  // created.
  struct Case {
    const char* name;
    const char* category;
    bool remainingIsServer;
  } cases[] = {
      {"Server left", "Server", true},
      {"Workstation left", "Workstation", false},
      {"another category counts as Workstation", "SERVER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    EXPECT_TRUE(push(*client, tenant(), {existing("r1", "t-1", c.category)}).ok());

    const std::vector<SentRequest> sent = fake.recordRequests();
    // Three requests: PATCH r1, a POST for the other role, and one GET to read back the single
    // created record.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method + " " + sent[0].url, "PATCH " + subscriptions + "r1");
    EXPECT_EQ(sent[0].body, body(c.remainingIsServer));
    EXPECT_EQ(sent[1].method + " " + sent[1].url, "POST " + subscriptions);
    EXPECT_EQ(sent[1].body, body(!c.remainingIsServer, planAccount));
    EXPECT_EQ(sent[2].method + " " + sent[2].url, "GET " + subscriptions + "a01Cyb");
  }
}

TEST(PushTenant, KeptTenantSendsNothing) {
  FakeSalesforce fake;
  auto client = loggedIn(fake);
  const std::vector<SObject> db{existing("r1", "t-1", "server"),
                                existing("r2", "t-1", "Workstation")};
  EXPECT_TRUE(push(*client, tenant(), db).ok());
  // Two matches with no exact 'Server' give a Kept plan, which sends no request at all.
  EXPECT_TRUE(fake.recordRequests().empty());
}

TEST(PushTenantDeathTest, RefusedUpdatesEndTheRunNamingTheRecord) {
  // Every refused record gets its own [ERRO] line. The fatal line names the first refused record
  // in write order, so with both refused it is the workstation, r2.
  struct Case {
    const char* name;
    std::set<std::string> refused;
    std::string failures;
    const char* line;
  } cases[] = {
      {"workstation",
       {"r2"},
       failureLine("mise à jour", "Workstation"),
       "de la workstation dans Salesforce avec l'ID : r2"},
      {"both",
       {"r1", "r2"},
       failureLine("mise à jour", "Workstation") + failureLine("mise à jour", "Server"),
       "de la workstation dans Salesforce avec l'ID : r2"},
      {"server",
       {"r1"},
       failureLine("mise à jour", "Server"),
       "de le server dans Salesforce avec l'ID : r1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    // refusedUpdates holds the record Ids whose PATCH is refused. traceRequests prints each
    // request, so the regex can check that r2 (the workstation) is patched before r1 (the server).
    fake.refusedUpdates = c.refused;
    fake.traceRequests = true;
    const std::vector<SObject> db{existing("r1", "t-1", "Server"),
                                  existing("r2", "t-1", "Workstation")};
    // Both updates are sent whatever the first gave.
    EXPECT_EXIT(withStdoutOnStderr([&] { support::endOnError(push(*client, tenant(), db)); }),
                testing::ExitedWithCode(1),
                "REQUEST PATCH [^\n]*/r2\n.*REQUEST PATCH [^\n]*/r1\n.*" + c.failures +
                    "\\[FTAL\\] [0-9/ :]{16} Erreur dans la mise à jour " + std::string(c.line) +
                    "\n$");
  }
}

// The lines of a refused create, as regular expressions.
const std::string refusal = "\\[ERRO\\] [0-9/ :]{16} Erreur dans la creation de l'objet ";
// The ExternalID t-1, then the collection timestamp with its +0200 CEST zone and monotonic reading
// m=+12.500000000, then the tenant name, all run together with no separator.
const std::string tenantPart =
    " avec l'ExternalID :t-12024-03-03 09:05:07.25 \\+0200 CEST m=\\+12.500000000Acme & Co\n";
// The trailing $ makes the fatal line the last line of output.
const std::string fatal = "\\[FTAL\\] [0-9/ :]{16} Salesforce ne veut pas créer mon objet 🙄. "
                          "Ok je sors... 🚪 🚶\n$";

TEST(PushTenantDeathTest, RefusedCreateOrUnreadableNameEndsTheRun) {
  struct Case {
    const char* name;
    std::set<int> refusedCreates;
    std::set<std::string> unreadable;
    std::string expected;
  } cases[] = {
      {"workstation refused",
       {0},
       {},
       "REQUEST POST.*REQUEST POST.*" + refusal + "Workstation" + tenantPart +
           failureLine("création", "Workstation") + fatal},
      {"both refused",
       {0, 1},
       {},
       refusal + "Workstation" + tenantPart + failureLine("création", "Workstation") +
           failureLine("création", "Server") + fatal},
      {"server refused",
       {1},
       {},
       refusal + "Server" + tenantPart + failureLine("création", "Server") + fatal},
      {"name unreadable",
       {},
       {"a02Cyb"},
       "REQUEST GET[^\n]*/a02Cyb\n.*" + failureLine("relecture du Name", "Server") + fatal},
  };
  // With an empty db both records are created, and refusedCreates counts POSTs from 0: 0 is the
  // workstation and 1 the server. Both creates are sent before the run ends. The refusal line
  // names only the first refused record, while each refusal gets a failure line. Making a02Cyb
  // unreadable fails the read-back of the server, the second record created.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    fake.refusedCreates = c.refusedCreates;
    fake.unreadable = c.unreadable;
    fake.traceRequests = true;
    EXPECT_EXIT(withStdoutOnStderr([&] { support::endOnError(push(*client, tenant(), {})); }),
                testing::ExitedWithCode(1), c.expected);
  }
}

TEST(PushTenantDeathTest, HealingEndsTheRunAtTheFirstRefusal) {
  // Lines that are not a request: the client's diagnostic lines.
  const std::string noRequest = "([^R\n][^\n]*\n)*";
  // With r1 a lone Workstation, healing patches r1 and then creates the server, so create 0 and
  // the read-back of a01Cyb both concern the server. Unlike with two updates, a refused PATCH ends
  // the run before any POST: noRequest allows only lines not starting with 'R' between the PATCH
  // and the failure line.
  struct Case {
    const char* name;
    std::set<std::string> refusedUpdates;
    std::set<int> refusedCreates;
    std::set<std::string> unreadable;
    std::string expected;
  } cases[] = {
      {"update refused: nothing created",
       {"r1"},
       {},
       {},
       "REQUEST PATCH [^\n]*/r1\n" + noRequest + failureLine("mise à jour", "Workstation") +
           "\\[FTAL\\] [0-9/ :]{16} Erreur dans la mise à jour de la workstation dans "
           "Salesforce avec l'ID : r1\n$"},
      {"create refused",
       {},
       {0},
       {},
       "REQUEST PATCH [^\n]*/r1\nREQUEST POST.*" + refusal + "Server" + tenantPart +
           failureLine("création", "Server") + fatal},
      {"name unreadable",
       {},
       {},
       {"a01Cyb"},
       "REQUEST GET[^\n]*/a01Cyb\n.*" + failureLine("relecture du Name", "Server") + fatal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    fake.refusedUpdates = c.refusedUpdates;
    fake.refusedCreates = c.refusedCreates;
    fake.unreadable = c.unreadable;
    fake.traceRequests = true;
    const std::vector<SObject> db{existing("r1", "t-1", "Workstation")};
    EXPECT_EXIT(withStdoutOnStderr([&] { support::endOnError(push(*client, tenant(), db)); }),
                testing::ExitedWithCode(1), c.expected);
  }
}

} // namespace
