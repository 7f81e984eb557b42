// sObject Collections: the client against the sandbox's org over real HTTPS, and the
// reading of answers that the org would not give.

#include "tallowmarsh/collections.hpp"

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/curl_transport.hpp"
#include "sandbox/sandbox.hpp"
#include "support/https_server.hpp"
#include "support/process.hpp"
#include "test_doubles.hpp"

namespace {

using tallowmarsh::RecordResult;
using tallowmarsh::SObject;
using tallowmarsh_test::PlainLines;

// Object type of every firewall record these tests create, and the type storedFirewalls filters
// the sandbox's stored records by.
constexpr std::string_view kFirewall = "Sophos_Firewall__c";

/// An empty org that refuses to write the firewall "fw-refused".
sandbox::Scenario orgScenario() {
  // The sandbox accepts a login with these credentials. It refuses any write whose external id is
  // "fw-refused", using this status code, message and field list, and the first test expects all
  // three back unchanged in that record's result.
  sandbox::Scenario scenario = sandbox::parseScenario(R"({
    "salesforce": {"username": "ops@example.com", "password": "pw", "securityToken": "tok",
                   "refuse": [{"externalId": "fw-refused", "statusCode": "FIELD_CUSTOM_VALIDATION_EXCEPTION",
                               "message": "Numéro de série requis", "fields": ["Numero_de_serie__c"]}]},
    "teams": {"path": "/webhook"}})");
  return scenario;
}

class CollectionsAgainstTheOrg : public testing::Test {
protected:
  void SetUp() override {
    directory_ = support::makeTempDirectory();
    box_ = std::make_unique<sandbox::Sandbox>(orgScenario());
    // The sandbox is started first; the CA file it writes and its proxy URL are then put into the
    // transport settings.
    box_->start();
    box_->writeCaFile(directory_ + "/ca.pem");
    platform::CurlSettings settings;
    settings.trustStore.file = directory_ + "/ca.pem";
    settings.proxy.https = box_->proxyUrl();
    transport_ = platform::makeCurlTransport(std::move(settings), support::noStop());
  }
  void TearDown() override {
    // The sandbox is stopped before the directory holding the CA file it wrote is removed.
    box_->stop();
    std::filesystem::remove_all(directory_);
  }

  // Logs in with the scenario's credentials. The default version 52.0 is the one that appears in
  // the request paths the tests count; the test below API 42 passes "41.0" instead.
  std::shared_ptr<tallowmarsh::Client> logIn(const std::string& apiVersion = "52.0") {
    auto client = tallowmarsh::makeClient(*transport_, "https://login.salesforce.com", "fleet",
                                          apiVersion, tallowmarsh_test::plainLine);
    // Captured only during the login, so the login's own line is not among the lines a test reads
    // later.
    PlainLines quiet;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(client->logIn(tallowmarsh::PasswordLogin{"ops@example.com", "pw", "tok"}).ok());
    return client;
  }

  // Builds an unsaved record of kFirewall type carrying the external id the scenario matches on,
  // and a console name derived from it: "fw-1" gives "fw fw-1".
  static SObject firewall(tallowmarsh::Client& client, const std::string& externalId) {
    SObject record = client.newRecord(kFirewall);
    record.set("ExternalID__c", externalId).set("Nom_console__c", "fw " + externalId);
    return record;
  }

  /// The stored firewalls' field `name`, in the order they were created.
  std::vector<std::string> storedFirewalls(const std::string& name) const {
    // "Name" is read from the stored record's own name; every other name goes through textField.
    std::vector<std::string> values;
    for (const sandbox::ObjectRecords& object : box_->records())
      if (object.type == kFirewall)
        for (const sandbox::StoredRecord& record : object.records)
          values.push_back(name == "Name" ? record.name : record.textField(name));
    return values;
  }

  // Counts the recorded requests by method and target prefix. The prefix
  // "/services/data/v52.0/composite" also matches ".../composite/sobjects", so a count of zero for
  // it covers every composite call.
  std::size_t requestsTo(const std::string& method, const std::string& prefix) const {
    std::size_t count = 0;
    for (const sandbox::RecordedRequest& r : box_->requests())
      count += r.method == method && r.target.starts_with(prefix);
    return count;
  }

  std::string directory_;
  std::unique_ptr<sandbox::Sandbox> box_;
  std::unique_ptr<platform::Transport> transport_;
};

TEST_F(CollectionsAgainstTheOrg, CreateReadBackAndUpdateOneResultPerRecordInOrder) {
  auto client = logIn();
  // True at version 52.0, since collections are offered from major version 42 up.
  ASSERT_TRUE(tallowmarsh::offersCollections(*client));
  std::vector<SObject> records = {firewall(*client, "fw-1"), firewall(*client, "fw-refused"),
                                  firewall(*client, "fw-3")};

  PlainLines lines;
  // createRecords also writes the new ids back into the SObjects in records, as the checks on
  // records[i].id() show.
  const auto created = tallowmarsh::createRecords(*client, records);
  ASSERT_TRUE(created.ok()) << created.error().message();
  // One result per record, in the order sent. Only the middle record fails, because allOrNone is
  // not requested here.
  ASSERT_EQ(created->size(), 3u);
  EXPECT_TRUE((*created)[0].success);
  EXPECT_FALSE((*created)[1].success);
  ASSERT_EQ((*created)[1].errors.size(), 1u);
  EXPECT_EQ((*created)[1].errors[0].statusCode, "FIELD_CUSTOM_VALIDATION_EXCEPTION");
  EXPECT_EQ((*created)[1].errors[0].message, "Numéro de série requis");
  EXPECT_THAT((*created)[1].errors[0].fields, testing::ElementsAre("Numero_de_serie__c"));
  EXPECT_TRUE((*created)[2].success);
  // The accepted records are written and hold their new ids; the refused one has none.
  EXPECT_THAT(storedFirewalls("ExternalID__c"), testing::ElementsAre("fw-1", "fw-3"));
  EXPECT_EQ(records[0].id(), (*created)[0].id);
  EXPECT_EQ(records[1].id(), "");
  EXPECT_EQ(records[2].id(), (*created)[2].id);

  // The ids are asked out of creation order, with an id of no record between them. Results follow
  // the order asked: fw-3, nothing, then fw-1.
  const auto names = tallowmarsh::retrieveRecords(
      *client, kFirewall, {records[2].id(), "a0B000000000000AAA", records[0].id()}, {"Name"});
  ASSERT_TRUE(names.ok()) << names.error().message();
  ASSERT_EQ(names->size(), 3u);
  const std::vector<std::string> stored = storedFirewalls("Name");
  ASSERT_TRUE((*names)[0].has_value());
  // stored holds only fw-1 and fw-3 in creation order, since the refused record was never written;
  // stored[1] is therefore fw-3's name.
  EXPECT_EQ((*names)[0]->stringField("Name"), stored[1]);
  EXPECT_FALSE((*names)[1].has_value()) << "an id that names no record";
  ASSERT_TRUE((*names)[2].has_value());
  EXPECT_EQ((*names)[2]->stringField("Name"), stored[0]);

  records[0].set("Nom_console__c", "renamed");
  records[2].set("Nom_console__c", "renamed too");
  // Sent in reverse. The results follow the order given, while storedFirewalls stays in creation
  // order, so fw-1's "renamed" comes first.
  const auto updated = tallowmarsh::updateRecords(*client, {records[2], records[0]});
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  ASSERT_EQ(updated->size(), 2u);
  EXPECT_EQ((*updated)[0].id, records[2].id());
  EXPECT_EQ((*updated)[1].id, records[0].id());
  EXPECT_THAT(storedFirewalls("Nom_console__c"), testing::ElementsAre("renamed", "renamed too"));
  // A partly refused create writes no line; the refusal is reported only in its result.
  EXPECT_THAT(lines.lines(), testing::IsEmpty());
  // Each of the three calls is a single composite request, not one request per record.
  EXPECT_EQ(requestsTo("POST", "/services/data/v52.0/composite/sobjects"), 1u);
  EXPECT_EQ(requestsTo("PATCH", "/services/data/v52.0/composite/sobjects"), 1u);
  EXPECT_EQ(requestsTo("GET", "/services/data/v52.0/composite/sobjects/Sophos_Firewall__c?ids="),
            1u);
}

TEST_F(CollectionsAgainstTheOrg, AllOrNoneWritesNothingWhenOneRecordIsRefused) {
  auto client = logIn();
  // The third argument requests allOrNone. Both results fail, even fw-1 which would be accepted
  // alone, and nothing is stored.
  const auto created = tallowmarsh::createRecords(
      *client, {firewall(*client, "fw-1"), firewall(*client, "fw-refused")}, true);
  ASSERT_TRUE(created.ok()) << created.error().message();
  ASSERT_EQ(created->size(), 2u);
  EXPECT_FALSE((*created)[0].success);
  EXPECT_FALSE((*created)[1].success);
  EXPECT_TRUE(storedFirewalls("ExternalID__c").empty());
}

TEST_F(CollectionsAgainstTheOrg, CallsThatCannotBeMadeAreErrors) {
  auto client = logIn();
  std::vector<SObject> tooMany;
  // 201 records are refused as a whole before any request is made.
  for (int i = 0; i < 201; ++i)
    tooMany.push_back(firewall(*client, "fw-" + std::to_string(i)));
  SObject withoutId = firewall(*client, "fw-1");
  // newRecord without a type gives a record with no object type.
  SObject withoutType = client->newRecord();

  struct Case {
    const char* name;
    std::function<platform::Result<std::vector<RecordResult>>()> call;
  };
  const Case cases[] = {
      {"201 records", [&] { return tallowmarsh::createRecords(*client, tooMany); }},
      {"update without id", [&] { return tallowmarsh::updateRecords(*client, {withoutId}); }},
      {"record without type", [&] { return tallowmarsh::createRecords(*client, {withoutType}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainLines quiet;
    const auto result = c.call();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), platform::ErrorKind::Invalid);
  }
  // Zero composite requests: all three refusals happen in the client, before anything is sent.
  EXPECT_EQ(requestsTo("POST", "/services/data/v52.0/composite"), 0u);
  EXPECT_EQ(requestsTo("PATCH", "/services/data/v52.0/composite"), 0u);

  // An empty list succeeds with no results and sends nothing.
  const auto none = tallowmarsh::createRecords(*client, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(box_->requests().size(), 1u) << "only the login";
}

TEST_F(CollectionsAgainstTheOrg, BelowApi42TheRequestIsRefusedAsAWhole) {
  // At "41.0" collections are not offered, yet createRecords still sends its request. The org's
  // 404 is then returned as a Refused error with that status, and one line is logged.
  auto client = logIn("41.0");
  EXPECT_FALSE(tallowmarsh::offersCollections(*client));
  PlainLines lines;
  const auto created = tallowmarsh::createRecords(*client, {firewall(*client, "fw-1")});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind(), platform::ErrorKind::Refused);
  EXPECT_EQ(created.error().status(), 404);
  EXPECT_THAT(lines.lines(), testing::Contains("[tallowmarsh] request failed, 404"));
  EXPECT_TRUE(storedFirewalls("ExternalID__c").empty());
}

TEST(CollectionsVersion, FromTheMajorNumberOfTheApiVersion) {
  // Only the major number counts: "v42.0" passes despite its prefix, and "latest" has no number,
  // so it is not offered.
  const std::pair<const char*, bool> cases[] = {
      {"41.0", false}, {"42.0", true}, {"v42.0", true}, {"60.0", true}, {"latest", false}};
  for (const auto& [version, offered] : cases) {
    SCOPED_TRACE(version);
    support::ScriptedTransport transport;
    EXPECT_EQ(tallowmarsh::offersCollections(*tallowmarsh_test::newClient(
                  transport, "https://login.example.com", "fleet", version)),
              offered);
  }
}

// The update body keeps Name, drops CreatedDate, and moves Id to a lowercase "id" beside the
// attributes. A result is accepted only when the answer is a JSON list with one entry per record.
TEST(CollectionAnswers, SentAsTheApiDescribesAndReadOnlyWhenWhole) {
  const std::string dataApi = "https://eu12.my.salesforce.com:8443/services/data/v52.0/";
  struct Case {
    const char* name;
    std::string answer;
    bool ok;
  };
  const Case cases[] = {
      {"one result per record", R"([{"id":"a1","success":true,"errors":[]}])", true},
      {"fewer results", "[]", false},
      {"not a list", R"({"id":"a1"})", false},
      {"not JSON", "<html>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ScriptedTransport transport;
    auto client = tallowmarsh_test::loggedIn(transport);
    SObject record = client->newRecord("A");
    record.set("Id", "a1").set("Name", "n").set("CreatedDate", "never sent");
    transport.answer(200, c.answer);
    PlainLines quiet;
    const auto results = tallowmarsh::updateRecords(*client, {record});
    EXPECT_EQ(results.ok(), c.ok);
    // The request is sent even when its answer is rejected, so the body is checked in every case.
    ASSERT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(
        support::describe(transport.requests[0]),
        "PATCH " + dataApi +
            "composite/sobjects\nAuthorization: Bearer 00D!SESSION\n"
            "Content-Type: application/json\n\n"
            R"({"allOrNone":false,"records":[{"attributes":{"type":"A"},"id":"a1","Name":"n"}]})");
  }
}

TEST(OutgoingRecords, SendTheBodyOfTheSameSObject) {
  using tallowmarsh::OutgoingRecord;
  using tallowmarsh::Value;
  // Out of order, a name given twice, reserved and blacklisted names, and an external id
  // field left out as an SObject leaves it out.
  const std::vector<tallowmarsh::OutgoingField> fields = {{"Zeta__c", 1},
                                                          {"Name", "first"},
                                                          {"CreatedDate", "never sent"},
                                                          {"Name", "<b>second</b>"},
                                                          {"Ext__c", "e-1"},
                                                          {"ExternalIDField", "Ext__c"},
                                                          {"Actif__c", true},
                                                          {"Id", "ignored"},
                                                          {"Vide__c", nullptr}};
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "create");
    support::ScriptedTransport transport;
    auto client = tallowmarsh_test::loggedIn(transport);
    SObject record = client->newRecord("A");
    for (const tallowmarsh::OutgoingField& field : fields)
      record.set(field.name, field.value);
    // A set("Id", …) call gives a record its id, as the test above shows. setId therefore runs
    // after the loop to replace the "ignored" value with "a1", or with nothing when creating.
    record.setId(update ? "a1" : "");
    const std::vector<OutgoingRecord> outgoing = {{"A", update ? "a1" : "", fields}};
    const std::string answer = R"([{"id":"a1","success":true,"errors":[]}])";
    // One scripted answer for each of the two calls.
    transport.answer(200, answer);
    transport.answer(200, answer);
    PlainLines quiet;
    const auto fromRecords = update ? tallowmarsh::updateRecords(*client, {record})
                                    : tallowmarsh::createRecords(*client, {record});
    const auto fromOutgoing = update ? tallowmarsh::updateOutgoing(*client, outgoing)
                                     : tallowmarsh::createOutgoing(*client, outgoing);
    ASSERT_TRUE(fromRecords.ok() && fromOutgoing.ok());
    EXPECT_EQ((*fromOutgoing)[0].id, "a1");
    ASSERT_EQ(transport.requests.size(), 2u);
    EXPECT_EQ(support::describe(transport.requests[1]), support::describe(transport.requests[0]));
    EXPECT_THAT(transport.requests[1].body.value_or(""),
                testing::HasSubstr(R"("Actif__c":true,"Name":"\u003cb\u003esecond\u003c/b\u003e",)"
                                   R"("Vide__c":null,"Zeta__c":1})"));
  }
}

TEST(OutgoingRecords, AreRefusedWithoutTypeOrUpdateId) {
  support::ScriptedTransport transport;
  auto client = tallowmarsh_test::loggedIn(transport);
  const tallowmarsh::OutgoingRecord withoutType = {"", "a1", {}};
  const tallowmarsh::OutgoingRecord withoutId = {"A", "", {}};
  // A create needs a type even when an id is given, and an update needs an id. Both are refused
  // without a request.
  EXPECT_FALSE(tallowmarsh::createOutgoing(*client, std::span(&withoutType, 1)).ok());
  EXPECT_FALSE(tallowmarsh::updateOutgoing(*client, std::span(&withoutId, 1)).ok());
  EXPECT_TRUE(transport.requests.empty());
}

TEST(RetrievedField, OneValuePerIdWithoutRecords) {
  support::ScriptedTransport transport;
  auto client = tallowmarsh_test::loggedIn(transport);
  const std::string answer =
      R"([{"attributes":{"type":"A"},"Id":"a2","Name":"two"},null,{"Id":"a1"}])";
  transport.answer(200, answer);
  transport.answer(200, answer);
  // retrieveField gives one optional value per id asked. "a2" gives "two", the null entry for "a0"
  // gives nullopt, and "a1", whose record lacks Name, gives an empty Value. It uses the same URL
  // as retrieveRecords.
  const auto values = tallowmarsh::retrieveField(*client, "A", {"a2", "a0", "a1"}, "Name");
  const auto records = tallowmarsh::retrieveRecords(*client, "A", {"a2", "a0", "a1"}, {"Name"});
  ASSERT_TRUE(values.ok() && records.ok());
  EXPECT_THAT(*values,
              testing::ElementsAre(tallowmarsh::Value("two"), std::nullopt, tallowmarsh::Value()));
  ASSERT_EQ(transport.requests.size(), 2u);
  EXPECT_EQ(transport.requests[0].url, transport.requests[1].url);

  // Answers refused: a single record without Id for two ids, and a list of strings. Each refusal
  // writes exactly one line.
  for (const char* refused : {R"([{"Name":"x"}])", R"(["x","y"])"}) {
    SCOPED_TRACE(refused);
    transport.answer(200, refused);
    PlainLines lines;
    EXPECT_FALSE(tallowmarsh::retrieveField(*client, "A", {"a1", "a2"}, "Name").ok());
    EXPECT_EQ(lines.lines().size(), 1u);
  }
}

} // namespace
