/*
 * Exercises the SObject record handle: its field accessors, the two forms its attributes field can
 * take, and the copy that leaves out the fields the server manages. Records made by a logged-in
 * client reach the REST data API through that client: get reads into the same record, create POSTs
 * and stores the new Id, and update PATCHes by Id. A ScriptedTransport hands out queued answers in
 * order and records each request, and PlainLines collects the diagnostic lines written meanwhile.
 * So each test checks the URL and body that were sent, the record afterwards and the exact lines.
 */
#include "tallowmarsh/record.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tallowmarsh/client.hpp"
#include "test_doubles.hpp"

namespace {

using support::ScriptedTransport;
using tallowmarsh::SObject;
using tallowmarsh::SObjectAttributes;
using tallowmarsh::Value;
using tallowmarsh::ValueList;
using tallowmarsh::ValueMap;
using tallowmarsh_test::loggedIn;
using tallowmarsh_test::PlainLines;
using testing::ElementsAre;

// Base of every data call made with the loggedIn helper's session; each record URL appends
// sobjects/<type>/<id> to it.
const std::string dataAPI = "https://eu12.my.salesforce.com:8443/services/data/v52.0/";
const std::string notFound = R"([{"message":"not found","errorCode":"NOT_FOUND"}])";
// The line a 404 with notFound becomes, written with two spaces after "Error Message:".
const std::string notFoundMessage =
    "[tallowmarsh] Error. http code: 404 Error Message:  not found Error Code: NOT_FOUND";

TEST(SObject, FieldAccessors) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->newRecord("Account");
  // set returns the record, so calls chain; Id is stored here as the number 42.
  record.set("Name", "Acme").set("Count", 3).set("Id", 42);

  EXPECT_EQ(record.client(), client);
  EXPECT_EQ(record.type(), "Account");
  EXPECT_EQ(record.stringField("Name"), "Acme");
  // stringField returns empty for a value that is not text instead of converting it.
  EXPECT_EQ(record.stringField("Count"), "") << "not text";
  EXPECT_EQ(record.field("Count"), Value(3));
  EXPECT_TRUE(record.field("Missing").isNull());
  // id() reads Id only as text, so the number 42 gives an empty id.
  EXPECT_EQ(record.id(), "") << "an Id that is not text";

  // Without a type no attributes field is added, so the field map starts empty.
  SObject untyped = client->newRecord();
  EXPECT_EQ(untyped.type(), "");
  EXPECT_TRUE(untyped.fields().empty()) << "the session is not a field";

  // Copying an SObject copies the handle: both refer to one field map, so a change through either
  // shows in both.
  SObject same = record;
  same.set("Name", "Other");
  EXPECT_EQ(record.stringField("Name"), "Other") << "handles share one record";
}

TEST(SObject, TypeComesFromEitherFormOfAttributes) {
  const std::pair<const char*, Value> cases[] = {
      {"local record", SObjectAttributes{"Account", "/a"}},
      {"map from salesforce", ValueMap{{"type", "Account"}, {"url", "/a"}}},
  };
  for (const auto& [name, attributes] : cases) {
    SCOPED_TRACE(name);
    // fromFields builds a record from the given fields alone, with no client.
    SObject record = SObject::fromFields({{"attributes", attributes}});
    EXPECT_EQ(record.type(), "Account");
    EXPECT_EQ(record.attributes()->url, "/a");
  }
  // A type that is not text reads as an empty type.
  SObject nonText = SObject::fromFields({{"attributes", ValueMap{{"type", 5}}}});
  EXPECT_EQ(nonText.type(), "");
  // Plain text in attributes is neither form, so attributes() is empty.
  EXPECT_FALSE(SObject::fromFields({{"attributes", "Account"}}).attributes().has_value());
}

// setType always writes a SObjectAttributes: coming from a map it drops the url, coming from a
// local SObjectAttributes it keeps it.
TEST(SObject, SetTypeReplacesAnAttributesMapAndKeepsALocalUrl) {
  SObject read = SObject::fromFields({{"attributes", ValueMap{{"type", "A"}, {"url", "/a/1"}}}});
  read.setType("B");
  EXPECT_EQ(read.field("attributes"), Value(SObjectAttributes{"B", ""}));

  SObject local = SObject::fromFields({{"attributes", SObjectAttributes{"A", "/a/1"}}});
  local.setType("B");
  EXPECT_EQ(local.field("attributes"), Value(SObjectAttributes{"B", "/a/1"}));
}

TEST(SObject, MakeCopyLeavesOutReservedExternalAndBlacklistedFields) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->newRecord("Sophos_Firewall__c");
  record.set("Id", "a01")
      .set("ExternalIDField", "Serial__c")
      .set("Serial__c", "C01")
      .set("Name", "fw")
      .set("CreatedDate", "2024-01-01")
      .set("LastModifiedById", "005");

  // The record holds 7 fields, attributes plus the 6 set; the copy leaves out attributes, Id,
  // ExternalIDField, the field it names (Serial__c), CreatedDate and LastModifiedById, so only
  // Name remains.
  EXPECT_EQ(record.makeCopy(), (ValueMap{{"Name", "fw"}}));
  EXPECT_EQ(record.fields().size(), 7u) << "the record itself is unchanged";
  // Each entry of the blacklist, set to a number, is left out too.
  for (const std::string_view field : tallowmarsh::kBlacklistedUpdateFields) {
    record.set(field, 1);
  }
  EXPECT_EQ(record.makeCopy(), (ValueMap{{"Name", "fw"}}));
}

// Every operation that needs a type and a session does nothing without them.
TEST(SObject, OperationsWithoutTypeOrSessionDoNothing) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  // Each maker yields a record that lacks one precondition: a type that is not text counts as no
  // type, and a record from fromFields has no client.
  const std::pair<const char*, std::function<SObject()>> records[] = {
      {"no type", [&] { return client->newRecord().set("Id", "a01"); }},
      {"non-text type",
       [&] {
         return client->newRecord().set("attributes", ValueMap{{"type", true}}).set("Id", "a01");
       }},
      {"no session",
       [] {
         return SObject::fromFields({{"Id", "a01"}}).set("attributes", SObjectAttributes{"A", ""});
       }},
      {"typed without Id (update only)", [&] { return client->newRecord("A"); }},
  };
  for (const auto& [name, make] : records) {
    SCOPED_TRACE(name);
    PlainLines lines;
    SObject record = make();
    EXPECT_FALSE(record.update().ok());
    // The typed record without Id is checked only on update, since get without an Id writes
    // "object id not found" and create needs no Id.
    if (std::string_view(name) != "typed without Id (update only)") {
      EXPECT_FALSE(record.get().ok());
      EXPECT_FALSE(record.create().ok());
    }
    // Failing these preconditions writes no line and sends no request.
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_TRUE(transport.requests.empty());
  }
}

TEST(SObjectGet, ReadsIntoTheSameRecord) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->newRecord("Cybersecurity_Software__c");
  record.set("Id", "a01").set("Local__c", "kept").set("Name", "old");
  // The answer has no Local__c, holds a nested map with a list, and gives a url that the local
  // record did not have.
  transport.answer(200, R"({"attributes":{"type":"Cybersecurity_Software__c","url":"/x/a01"},
      "Id":"a01","Name":"new","Quantite__c":12,"Nested__c":{"a":[1,"b",null]}})");

  EXPECT_TRUE(record.get().ok());

  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].method, "GET");
  EXPECT_EQ(transport.requests[0].url, dataAPI + "sobjects/Cybersecurity_Software__c/a01");
  EXPECT_FALSE(transport.requests[0].body.has_value());
  EXPECT_EQ(record.stringField("Name"), "new");
  // get merges the answer into the existing fields: Local__c survives while Name is replaced.
  EXPECT_EQ(record.stringField("Local__c"), "kept");
  EXPECT_EQ(record.client(), client);
  // JSON numbers come back as doubles, so 12 reads as 12.0 and the nested 1 as 1.0; the attributes
  // arrive as a ValueMap, not as a SObjectAttributes.
  EXPECT_EQ(record.field("Quantite__c"), Value(12.0));
  EXPECT_EQ(record.field("Nested__c"), Value(ValueMap{{"a", ValueList{1.0, "b", nullptr}}}));
  EXPECT_EQ(record.field("attributes"),
            Value(ValueMap{{"type", "Cybersecurity_Software__c"}, {"url", "/x/a01"}}));
}

TEST(SObjectGet, AnExplicitIdWins) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->newRecord("Account").set("Id", "a01");
  transport.answer(200, "{}");
  // The explicit id takes the place of the record's Id a01 in the URL.
  EXPECT_TRUE(record.get("b02").ok());
  EXPECT_EQ(transport.requests.at(0).url, dataAPI + "sobjects/Account/b02");

  PlainLines lines;
  // An explicit empty id is not replaced by a01: get fails before sending, so the request count
  // stays at 1.
  EXPECT_FALSE(record.get("").ok());
  EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] object id not found."));
  EXPECT_EQ(transport.requests.size(), 1u);
}

TEST(SObjectGet, FailuresLeaveTheRecordAsItWas) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTransport&)> script;
    std::vector<std::string> lines;
  };
  // A 404 writes three lines, the status, the body and the failure line, while a transport failure
  // writes only the failure line.
  const std::vector<Case> cases = {
      {"no id", [](ScriptedTransport&) {}, {"[tallowmarsh] object id not found."}},
      {"refused",
       [](ScriptedTransport& t) { t.answer(404, notFound); },
       {"[tallowmarsh] request failed, 404", "[tallowmarsh] Failed resp.body:  " + notFound,
        "[tallowmarsh] http request failed, " + notFoundMessage}},
      {"transport failure",
       [](ScriptedTransport& t) { t.fail("connection reset"); },
       {"[tallowmarsh] http request failed, connection reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = loggedIn(transport);
    SObject record = client->newRecord("Account").set("Name", "old");
    // Every case but "no id" gets an Id, so those reach the transport.
    if (std::string_view(c.name) != "no id")
      record.set("Id", "a01");
    const ValueMap before = record.fields();
    c.script(transport);
    PlainLines lines;
    EXPECT_FALSE(record.get().ok());
    EXPECT_EQ(lines.lines(), c.lines);
    EXPECT_EQ(record.fields(), before);
  }
  // Three 200 bodies that are not a single JSON object (a list, null and a cut-off object) each
  // write one decode line and leave the fields untouched.
  for (const char* body : {"[{\"Name\":\"new\"}]", "null", "{\"Name\":"}) {
    SCOPED_TRACE(body);
    ScriptedTransport transport;
    auto client = loggedIn(transport);
    SObject record = client->newRecord("Account").set("Id", "a01").set("Name", "old");
    const ValueMap before = record.fields();
    transport.answer(200, body);
    PlainLines lines;
    EXPECT_FALSE(record.get().ok());
    const auto written = lines.lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_THAT(written[0], testing::StartsWith("[tallowmarsh] json decode failed, "));
    EXPECT_EQ(record.fields(), before);
  }
}

TEST(SObjectCreate, PostsTheFieldsAndStoresTheNewId) {
  ScriptedTransport transport;
  auto client = loggedIn(transport, "v52.0");
  SObject record = client->newRecord("Sophos_Firewall__c");
  record.set("Name", "fw-1").set("Quantite__c", 2);
  transport.answer(201, R"({"id":"a0B1","success":true,"errors":[]})");

  PlainLines lines;
  EXPECT_TRUE(record.create().ok());

  EXPECT_TRUE(lines.lines().empty());
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].method, "POST");
  // The create URL ends with a slash after the type; the body carries only the set fields without
  // attributes, and the 2 stays an integer.
  EXPECT_EQ(transport.requests[0].url, dataAPI + "sobjects/Sophos_Firewall__c/");
  EXPECT_EQ(transport.requests[0].body, R"({"Name":"fw-1","Quantite__c":2})");
  EXPECT_EQ(record.id(), "a0B1");
}

TEST(SObjectCreate, FailuresWriteTheirLinesAndLeaveNoId) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTransport&)> script;
    std::vector<std::string> lines;
  };
  // success false and an empty id both count as unsuccessful and write the same two lines.
  const std::vector<Case> cases = {
      {"success false",
       [](ScriptedTransport& t) { t.answer(201, R"({"id":"a0B1","success":false})"); },
       {"[tallowmarsh] unsuccessful",
        "[tallowmarsh] failed to parse response, request was unsuccessful"}},
      {"empty id",
       [](ScriptedTransport& t) { t.answer(201, R"({"id":"","success":true})"); },
       {"[tallowmarsh] unsuccessful",
        "[tallowmarsh] failed to parse response, request was unsuccessful"}},
      {"refused",
       [](ScriptedTransport& t) { t.answer(404, notFound); },
       {"[tallowmarsh] request failed, 404", "[tallowmarsh] Failed resp.body:  " + notFound,
        "[tallowmarsh] failed to process http request, " + notFoundMessage}},
      {"transport failure",
       [](ScriptedTransport& t) { t.fail("connection reset"); },
       {"[tallowmarsh] failed to process http request, connection reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = loggedIn(transport);
    SObject record = client->newRecord("Account").set("Name", "n");
    c.script(transport);
    PlainLines lines;
    EXPECT_FALSE(record.create().ok());
    EXPECT_EQ(lines.lines(), c.lines);
    // A failed create adds no Id field at all, not even an empty one.
    EXPECT_TRUE(record.field("Id").isNull());
  }
}

TEST(SObjectCreate, UndecodableAnswerWritesBothLines) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->newRecord("Account");
  // success holds text instead of a bool, so decoding this answer fails.
  transport.answer(201, R"({"id":"a0B1","success":"yes"})");
  PlainLines lines;
  EXPECT_FALSE(record.create().ok());
  const auto written = lines.lines();
  ASSERT_EQ(written.size(), 2u);
  const std::string prefix = "[tallowmarsh] failed to process response data, ";
  ASSERT_THAT(written[0], testing::StartsWith(prefix));
  // The second line repeats the decode detail of the first under its own prefix.
  EXPECT_EQ(written[1],
            "[tallowmarsh] failed to parse response, " + written[0].substr(prefix.size()));
  EXPECT_EQ(record.id(), "");
}

TEST(SObjectCreate, ValueThatJsonCannotCarryIsNotSent) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  // NaN and infinity have no JSON form; with an Id set, create and update both reach the
  // conversion and write one line each, two lines in all, with no request.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    SObject record = client->newRecord("Account").set("Id", "a01").set("Ratio__c", bad);
    PlainLines lines;
    EXPECT_FALSE(record.create().ok());
    EXPECT_FALSE(record.update().ok());
    const auto written = lines.lines();
    ASSERT_EQ(written.size(), 2u);
    for (const std::string& line : written) {
      EXPECT_THAT(line,
                  testing::StartsWith("[tallowmarsh] failed to convert sobject to json, json: "));
    }
  }
  EXPECT_TRUE(transport.requests.empty());
}

TEST(SObjectUpdate, PatchesTheRecordNamedByItsId) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->newRecord("Cybersecurity_Software__c");
  record.set("Id", "a01").set("Quantite__c", 7).set("CreatedDate", "x");
  transport.answer(204, "");
  EXPECT_TRUE(record.update().ok());
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].method, "PATCH");
  EXPECT_EQ(transport.requests[0].url, dataAPI + "sobjects/Cybersecurity_Software__c/a01");
  // The Id goes into the URL and, like CreatedDate, stays out of the body.
  EXPECT_EQ(transport.requests[0].body, R"({"Quantite__c":7})");
}

TEST(SObjectUpdate, FailureLinePrintsTheEmptyResponseAndALoneComma) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->newRecord("Account").set("Id", "a01");
  transport.answer(404, notFound);
  // Two queued outcomes used one per update call: the 404 first, then the transport failure.
  transport.fail("connection reset");
  {
    PlainLines lines;
    EXPECT_FALSE(record.update().ok());
    // Both update failure lines put "[] , " between the prefix and the detail.
    EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] request failed, 404",
                                           "[tallowmarsh] Failed resp.body:  " + notFound,
                                           "[tallowmarsh] failed to process http request, [] , " +
                                               notFoundMessage));
  }
  PlainLines lines;
  EXPECT_FALSE(record.update().ok());
  EXPECT_THAT(lines.lines(),
              ElementsAre("[tallowmarsh] failed to process http request, [] , connection reset"));
}

TEST(SObjectUpdate, RecordFromQueryUpdatesDirectly) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  transport.answer(200, R"({"totalSize":1,"done":true,"records":[
      {"attributes":{"type":"Sophos_Firewall__c","url":"/u"},"Id":"a01","Name":"fw"}]})");
  const auto result = client->query("SELECT Id, Name FROM Sophos_Firewall__c");
  ASSERT_TRUE(result.ok());
  // A queried record carries the client and an attributes map with its type, so it updates without
  // newRecord.
  SObject record = result.value().records.at(0);
  record.set("Name", "fw-2");
  transport.answer(204, "");
  EXPECT_TRUE(record.update().ok());
  // requests[0] was the query; the PATCH is the second request, with only Name in its body.
  EXPECT_EQ(transport.requests.at(1).url, dataAPI + "sobjects/Sophos_Firewall__c/a01");
  EXPECT_EQ(transport.requests.at(1).body, R"({"Name":"fw-2"})");
}

TEST(SObjectBody, EncodesFieldsInByteOrderWithTheirKinds) {
  struct Case {
    const char* name;
    ValueMap fields;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"byte order of keys",
       {{"b", 1}, {"B", 2}, {"a", 3}, {"_", 4}},
       R"({"B":2,"_":4,"a":3,"b":1})"},
      {"integer and doubles",
       {{"i", std::int64_t{9007199254740993}}, {"d", 2.0}, {"f", 0.1}, {"big", 1e21}},
       R"({"big":1e+21,"d":2,"f":0.1,"i":9007199254740993})"},
      {"text, bool, null",
       {{"t", "a\"<&>é"}, {"y", true}, {"z", nullptr}},
       R"({"t":"a\"\u003c\u0026\u003eé","y":true,"z":null})"},
      {"nested map and list",
       {{"m", ValueMap{{"z", 1}, {"a", ValueList{}}}}, {"l", ValueList{1, "x", ValueMap{}}}},
       R"({"l":[1,"x",{}],"m":{"a":[],"z":1}})"},
      {"internal kinds elsewhere are null", {{"x", SObjectAttributes{"A", ""}}}, R"({"x":null})"},
      {"only reserved and listed fields",
       {{"Id", "a01"}, {"SystemModstamp", "s"}, {"ExternalIDField", "Ext"}, {"Ext", "e"}},
       "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = loggedIn(transport);
    SObject record = client->newRecord("Account");
    for (const auto& [key, value] : c.fields)
      record.set(key, value);
    transport.answer(201, R"({"id":"a01","success":true})");
    // create serves only to capture the encoded body here.
    ASSERT_TRUE(record.create().ok());
    EXPECT_EQ(transport.requests.at(0).body, c.body);
  }
}

} // namespace
