/*
 * Tests how one inventory firewall is pushed to Salesforce along the path a run takes. Existing
 * records are indexed by their ExternalID__c value, planFirewall chooses an update or a create,
 * and writeFirewall sends the requests to a FakeSalesforce that records them. The tests check the
 * method, URL and JSON body of the recorded requests. The death tests make the fake refuse a write
 * or a read-back, then check the error and fatal lines printed before the process exits with code
 * 1.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "salesforce/firewalls.hpp"
#include "salesforce/plan.hpp"
#include "support/fatal_output.hpp"

namespace {

using namespace salesforce_test;
using support::withStdoutOnStderr;
using tallowmarsh::SObject;
using tallowmarsh::ValueMap;

// Base URL of every record request for the firewall object: an update appends the record Id, while
// a create posts to the URL as it is.
const std::string firewallRecords = std::string(dataURL) + "sobjects/Sophos_Firewall__c/";
// Account handed to writeFirewall; it shows up as Compte__c only in the body of a create, never in
// an update.
constexpr const char* account = "001000000000042AAA";

/// The firewall's push as a run makes it: matched, then written; its failure as an error.
platform::Result<void> push(tallowmarsh::Client& client, const inventory::Firewall& firewall,
                            const std::vector<SObject>& db) {
  // Records are kept by their ExternalID__c value before indexing, so a match depends on that
  // exact spelling; the create test's record under ExternalId__c is therefore treated as absent.
  const auto kept = salesforce_test::keptRecords(db, "ExternalID__c");
  const salesforce::RecordIndex index(kept);
  const salesforce::PushResult pushed =
      salesforce::writeFirewall(client, salesforce::planFirewall(firewall, index), account);
  // A failed write becomes the Result's error, which endOnError in the death tests turns into the
  // fatal line and exit; success returns an empty Result.
  if (pushed.failure)
    return *pushed.failure;
  return {};
}

// A firewall with every pushed field set, so that the expected JSON in fields can be compared byte
// for byte.
inventory::Firewall firewall() {
  inventory::Firewall f;
  f.id = "fw-1";
  f.tenantName = "Acme";
  f.serialNumber = "X1234";
  f.name = "edge";
  f.externalIpv4Addresses = {"192.0.2.1", "192.0.2.2"};
  f.firmwareVersion = "SFOS 19.5.3";
  f.model = "XGS2100";
  f.connected = true;
  f.suspended = false;
  // 2023-11-20T18:30:45.5+02:00 as Sophos Central gives it.
  f.createdAt.year = 2023;
  f.createdAt.month = 11;
  f.createdAt.day = 20;
  f.createdAt.hour = 18;
  f.createdAt.minute = 30;
  f.createdAt.second = 45;
  f.createdAt.nanosecond = 500'000'000;
  // With the 7200-second offset, 18:30:45 local becomes 16:30:45 UTC, and the half second is
  // dropped, giving the Z timestamp expected in fields.
  f.createdAt.offsetSeconds = 7200;
  return f;
}

// The fields of every body, keys in ascending byte order.
const std::string fields =
    R"("Cluster_actif__c":false,"Cluster_informations__c":"","Connected__c":true,)"
    R"("Date_creation_console__c":"2023-11-20T16:30:45Z","ExternalID__c":"fw-1",)"
    R"("Firmware_version__c":"SFOS 19.5.3","IP_Externe__c":"192.0.2.1,192.0.2.2",)"
    R"("Modele__c":"XGS2100","Nom_console__c":"edge","Nom_du_tenant__c":"Acme",)"
    R"("Numero_de_serie__c":"X1234","Suspended__c":false})";

TEST(PushFirewall, UpdatesTheFirstRecordCarryingTheIdUnderExternalID) {
  // Cases: a single match updates r1; with two records carrying fw-1, the first one, r1, wins; an
  // empty firewall id matches r2, the record with no ExternalID__c, rather than r1.
  struct Case {
    const char* name;
    std::string firewallID;
    std::vector<ValueMap> db;
    const char* updatedID;
  } cases[] = {
      {"single match",
       "fw-1",
       {{{"Id", "r0"}, {"ExternalID__c", "fw-0"}}, {{"Id", "r1"}, {"ExternalID__c", "fw-1"}}},
       "r1"},
      {"two matches",
       "fw-1",
       {{{"Id", "r1"}, {"ExternalID__c", "fw-1"}}, {{"Id", "r2"}, {"ExternalID__c", "fw-1"}}},
       "r1"},
      {"empty id, field absent",
       "",
       {{{"Id", "r1"}, {"ExternalID__c", "fw-1"}}, {{"Id", "r2"}}},
       "r2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    inventory::Firewall f = firewall();
    f.id = c.firewallID;

    EXPECT_TRUE(push(*client, f, records(c.db)).ok());

    const std::vector<SentRequest> sent = fake.recordRequests();
    // Exactly one record request: an update is not followed by a read-back, unlike a create.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].url, "PATCH " + firewallRecords + c.updatedID);
  }
}

// The update body is fields behind an opening brace, with no Compte__c, because only a create sets
// the account.
TEST(PushFirewall, SendsEveryFieldWithItsType) {
  FakeSalesforce fake;
  auto client = loggedIn(fake);
  const auto db = records({{{"Id", "r1"}, {"ExternalID__c", "fw-1"}}});

  EXPECT_TRUE(push(*client, firewall(), db).ok());

  const std::vector<SentRequest> sent = fake.recordRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{" + fields);
}

TEST(PushFirewall, CreatesInThePlansAccountWhenNoRecordCarriesTheId) {
  FakeSalesforce fake;
  auto client = loggedIn(fake);
  // The id under "ExternalId__c" (small d), the name the query uses, does not count.
  const auto db = records({{{"Id", "r1"}, {"ExternalId__c", "fw-1"}}});

  EXPECT_TRUE(push(*client, firewall(), db).ok());

  const std::vector<SentRequest> sent = fake.recordRequests();
  // Two requests: the POST that creates the record, then a GET of the new record a01Sop, which the
  // death test names as the read-back of its Name.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method + " " + sent[0].url, "POST " + firewallRecords);
  const std::string clusterPart = R"("Cluster_actif__c":false,"Cluster_informations__c":"",)";
  // Compte__c sorts between Cluster_informations__c and Connected__c in byte order, so it is
  // spliced in right after the two cluster keys.
  EXPECT_EQ(sent[0].body, "{" + clusterPart + R"("Compte__c":")" + account + "\"," +
                              fields.substr(clusterPart.size()));
  EXPECT_EQ(sent[1].method + " " + sent[1].url, "GET " + firewallRecords + "a01Sop");
}

TEST(PushFirewall, WritesTheClusterAndTheAddressesAsTheyAre) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::vector<inventory::ClusterPeer> peers;
    std::string expected;
  } cases[] = {
      {"not in a cluster", {}, {}, R"("Cluster_actif__c":false,"Cluster_informations__c":"",)"},
      {"one address", {"198.51.100.7"}, {}, R"("IP_Externe__c":"198.51.100.7",)"},
      {"no address", {}, {}, R"("IP_Externe__c":"",)"},
      {"cluster of one peer",
       {},
       {{"P1", "S1"}},
       R"("Cluster_actif__c":true,"Cluster_informations__c":"ID du cluster : C\nMode de cluster )"
       R"(: activePassive\nStatut du cluster : \n\nPairs du cluster :\n(1) ID Firewall : P1\n)"
       R"((1) N° de série : S1\n",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    inventory::Firewall f = firewall();
    f.externalIpv4Addresses = c.addresses;
    // Cluster id and mode are set only when there are peers, so the cases without peers push an
    // empty cluster and expect Cluster_actif__c false; with one peer the status line stays empty.
    if (!c.peers.empty()) {
      f.cluster.id = "C";
      f.cluster.mode = "activePassive";
      f.cluster.peers = c.peers;
    }

    (void)push(*client, f, {});

    // db is empty, so every case creates, and the first request is the POST whose body is searched
    // for the expected fragment.
    ASSERT_FALSE(fake.recordRequests().empty());
    EXPECT_NE(fake.recordRequests()[0].body.find(c.expected), std::string::npos)
        << fake.recordRequests()[0].body;
  }
}

TEST(PushFirewallDeathTest, RefusedWritesEndTheRun) {
  // [0-9/ :]{16} matches the date and time of a log line, for example four-digit year, month and
  // day with slashes, then hours and minutes: 16 characters in all.
  const std::string createFatal =
      "\\[FTAL\\] [0-9/ :]{16} Salesforce ne veut pas créer mon firewall 🙄.\n$";
  const std::string failed = "\\[ERRO\\] [0-9/ :]{16} Échec d'écriture dans Salesforce : ";
  const std::string missing = " : REQUIRED_FIELD_MISSING : Required fields are missing\n";
  // The case for a matched record without Id is anchored with ^, so no traced request may come
  // before its error line: the push fails before sending anything.
  struct Case {
    const char* name;
    std::vector<ValueMap> db;
    bool refuseCreate;
    std::string expected;
  } cases[] = {
      {"update refused",
       {{{"Id", "r1"}, {"ExternalID__c", "fw-1"}}},
       false,
       failed + "mise à jour de Sophos_Firewall__c pour l'ExternalId fw-1" + missing +
           "\\[FTAL\\] [0-9/ :]{16} Salesforce ne veut pas mettre à jour mon firewall 🙄.\n$"},
      {"matched record without Id",
       {{{"ExternalID__c", "fw-1"}}},
       false,
       "^" + failed +
           "mise à jour de Sophos_Firewall__c pour l'ExternalId fw-1 : aucun Id d'enregistrement "
           "à mettre à jour\n"
           "\\[FTAL\\] [0-9/ :]{16} Salesforce ne veut pas mettre à jour mon firewall 🙄.\n$"},
      {"create refused",
       {},
       true,
       "\\[ERRO\\] [0-9/ :]{16} Erreur pendant la création de l'objet 'Sophos Firewall' avec "
       "l'ExternalID fw-1\n" +
           failed + "création de Sophos_Firewall__c pour l'ExternalId fw-1" + missing +
           createFatal},
      {"name unreadable",
       {},
       false,
       "REQUEST GET [^\n]*/a01Sop\n.*" + failed +
           "relecture du Name de Sophos_Firewall__c pour l'ExternalId fw-1" + missing +
           createFatal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    auto client = loggedIn(fake);
    // r1 is refused in every case, but only the update case has a record with that Id to hit it.
    fake.refusedUpdates = {"r1"};
    if (c.refuseCreate)
      fake.refusedCreates = {0};
    // The read-back of a01Sop always fails, so a create that is not itself refused reaches the
    // name-unreadable error; the create-refused case stops before it.
    fake.unreadable = {"a01Sop"};
    // Traced requests appear as REQUEST lines, which the name-unreadable pattern expects before
    // the error.
    fake.traceRequests = true;
    const auto db = records(c.db);
    // withStdoutOnStderr sends the log lines to stderr, where EXPECT_EXIT matches its pattern;
    // endOnError must end the process with code 1.
    EXPECT_EXIT(withStdoutOnStderr([&] { support::endOnError(push(*client, firewall(), db)); }),
                testing::ExitedWithCode(1), c.expected);
  }
}

} // namespace
