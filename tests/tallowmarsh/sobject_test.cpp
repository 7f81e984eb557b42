/*
 * Tests SObject record handles against a ScriptedTransport that answers requests in the order they
 * were scripted and records each request it receives. Each client comes from loggedIn, so the
 * recorded requests start empty after login. Get, Create and Update are checked for the method,
 * URL and JSON body they send and for how an answer merges into the record. Each failure is
 * checked for its exact plain lines, captured by PlainLines with the time prefix cut off. A
 * failure returns a null result and leaves the record's fields as they were.
 */
#include "tallowmarsh/sobject.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tallowmarsh/force.hpp"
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

// Prefix expected of every data API request URL. Version 52.0 is what loggedIn logs in with by
// default.
const std::string dataAPI = "https://eu12.my.example.com:8443/services/data/v52.0/";
// A 404 body in the error-list form. notFoundMessage is the error text the client builds from it,
// with two spaces after "Error Message:".
const std::string notFound = R"([{"message":"not found","errorCode":"NOT_FOUND"}])";
const std::string notFoundMessage =
    "[tallowmarsh] Error. http code: 404 Error Message:  not found Error Code: NOT_FOUND";

// StringField gives "" for a value that is not text, so the integer Count reads as "".
// InterfaceField gives the raw Value, or null when the field is absent. ID reads only a text Id,
// so the integer Id 42 gives "".
TEST(SObject, FieldAccessors) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->SObject("Account");
  // Set returns the record, so calls chain.
  record.Set("Name", "Acme").Set("Count", 3).Set("Id", 42);

  EXPECT_EQ(record.client(), client);
  EXPECT_EQ(record.Type(), "Account");
  EXPECT_EQ(record.StringField("Name"), "Acme");
  EXPECT_EQ(record.StringField("Count"), "") << "not text";
  EXPECT_EQ(record.InterfaceField("Count"), Value(3));
  EXPECT_TRUE(record.InterfaceField("Missing").isNull());
  EXPECT_EQ(record.ID(), "") << "an Id that is not text";

  // A record made without a type still holds the session field, so its field count is 1.
  SObject untyped = client->SObject();
  EXPECT_EQ(untyped.Type(), "");
  EXPECT_EQ(untyped.fields().size(), 1u) << "only the session";

  // Copying an SObject copies a handle, so a Set through the copy shows through the original.
  SObject same = record;
  same.Set("Name", "Other");
  EXPECT_EQ(record.StringField("Name"), "Other") << "handles share one record";
}

// Type and AttributesField accept both the local SObjectAttributes struct and the map decoded from
// a server answer. Both forms must give the same type and URL.
TEST(SObject, TypeComesFromEitherFormOfAttributes) {
  const std::pair<const char*, Value> cases[] = {
      {"local record", SObjectAttributes{"Account", "/a"}},
      {"map from salesforce", ValueMap{{"type", "Account"}, {"url", "/a"}}},
  };
  for (const auto& [name, attributes] : cases) {
    SCOPED_TRACE(name);
    SObject record = SObject::fromFields({{"attributes", attributes}});
    EXPECT_EQ(record.Type(), "Account");
    EXPECT_EQ(record.AttributesField()->URL, "/a");
  }
  // A numeric type is not read as a type, so Type falls back to "". An attributes value that is
  // plain text yields no AttributesField at all.
  SObject nonText = SObject::fromFields({{"attributes", ValueMap{{"type", 5}}}});
  EXPECT_EQ(nonText.Type(), "");
  EXPECT_FALSE(SObject::fromFields({{"attributes", "Account"}}).AttributesField().has_value());
}

// On a record whose attributes are a map, setType replaces the map with an SObjectAttributes of
// the new type and an empty URL, so "/a/1" is dropped. On a local struct only the type changes and
// the URL is kept.
TEST(SObject, SetTypeReplacesAnAttributesMapAndKeepsALocalUrl) {
  SObject read = SObject::fromFields({{"attributes", ValueMap{{"type", "A"}, {"url", "/a/1"}}}});
  read.setType("B");
  EXPECT_EQ(read.InterfaceField("attributes"), Value(SObjectAttributes{"B", ""}));

  SObject local = SObject::fromFields({{"attributes", SObjectAttributes{"A", "/a/1"}}});
  local.setType("B");
  EXPECT_EQ(local.InterfaceField("attributes"), Value(SObjectAttributes{"B", "/a/1"}));
}

// The record holds eight fields: six set here, plus attributes and the session. makeCopy keeps
// only Name. Id and the system fields are dropped, and so are ExternalIDField and the field it
// names, Serial__c.
TEST(SObject, MakeCopyLeavesOutReservedExternalAndBlacklistedFields) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->SObject("Sophos_Firewall__c");
  record.Set("Id", "a01")
      .Set("ExternalIDField", "Serial__c")
      .Set("Serial__c", "C01")
      .Set("Name", "fw")
      .Set("CreatedDate", "2024-01-01")
      .Set("LastModifiedById", "005");

  EXPECT_EQ(record.makeCopy(), (ValueMap{{"Name", "fw"}}));
  EXPECT_EQ(record.fields().size(), 8u) << "the record itself is unchanged";
  // Every name in BlacklistedUpdateFields is given a value, and makeCopy still yields only Name,
  // so each listed field is filtered out.
  for (const std::string_view field : tallowmarsh::BlacklistedUpdateFields) {
    record.Set(field, 1);
  }
  EXPECT_EQ(record.makeCopy(), (ValueMap{{"Name", "fw"}}));
}

// Every operation that needs a type and a session does nothing without them.
TEST(SObject, OperationsWithoutTypeOrSessionDoNothing) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  // Each factory builds a record that lacks one precondition: no type, a type that is not text, no
  // session, text stored under the session key, or no Id. The missing Id matters only for Update.
  const std::pair<const char*, std::function<SObject()>> records[] = {
      {"no type", [&] { return client->SObject().Set("Id", "a01"); }},
      {"non-text type",
       [&] {
         return client->SObject().Set("attributes", ValueMap{{"type", true}}).Set("Id", "a01");
       }},
      {"no session",
       [] {
         return SObject::fromFields({{"Id", "a01"}}).Set("attributes", SObjectAttributes{"A", ""});
       }},
      {"session key holding text",
       [] {
         return SObject::fromFields({{"__client__", "x"}, {"Id", "a01"}})
             .Set("attributes", SObjectAttributes{"A", ""});
       }},
      {"typed without Id (update only)", [&] { return client->SObject("A"); }},
  };
  for (const auto& [name, make] : records) {
    SCOPED_TRACE(name);
    PlainLines lines;
    SObject record = make();
    EXPECT_TRUE(record.Update().isNull());
    // The Id-less typed record is checked with Update only. Get on it would write the "object id
    // not found" line, and Create needs no Id, so it would send a request.
    if (std::string_view(name) != "typed without Id (update only)") {
      EXPECT_TRUE(record.Get().isNull());
      EXPECT_TRUE(record.Create().isNull());
    }
    // Nothing written and nothing sent: the precondition check runs before any logging or request.
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_TRUE(transport.requests.empty());
  }
}

// Get merges the answer into the record it was called on and returns that same handle. Name is
// overwritten, Local__c (absent from the answer) is kept, and the session stays. JSON numbers come
// back as doubles, so 12 becomes 12.0 and the nested 1 becomes 1.0. The attributes come back as a
// map.
TEST(SObjectGet, ReadsIntoTheSameRecord) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->SObject("Cybersecurity_Software__c");
  record.Set("Id", "a01").Set("Local__c", "kept").Set("Name", "old");
  transport.answer(200, R"({"attributes":{"type":"Cybersecurity_Software__c","url":"/x/a01"},
      "Id":"a01","Name":"new","Quantite__c":12,"Nested__c":{"a":[1,"b",null]}})");

  SObject read = record.Get();

  EXPECT_EQ(read, record);
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].method, "GET");
  // The GET goes to sobjects/<type>/<Id> and carries no body.
  EXPECT_EQ(transport.requests[0].url, dataAPI + "sobjects/Cybersecurity_Software__c/a01");
  EXPECT_FALSE(transport.requests[0].body.has_value());
  EXPECT_EQ(record.StringField("Name"), "new");
  EXPECT_EQ(record.StringField("Local__c"), "kept");
  EXPECT_EQ(record.client(), client);
  EXPECT_EQ(record.InterfaceField("Quantite__c"), Value(12.0));
  EXPECT_EQ(record.InterfaceField("Nested__c"),
            Value(ValueMap{{"a", ValueList{1.0, "b", nullptr}}}));
  EXPECT_EQ(record.InterfaceField("attributes"),
            Value(ValueMap{{"type", "Cybersecurity_Software__c"}, {"url", "/x/a01"}}));
}

// An id argument overrides the record's Id in the URL. An empty id counts as none: it writes one
// line and sends nothing, so the request count stays at 1.
TEST(SObjectGet, AnExplicitIdWins) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->SObject("Account").Set("Id", "a01");
  transport.answer(200, "{}");
  EXPECT_FALSE(record.Get("b02").isNull());
  EXPECT_EQ(transport.requests.at(0).url, dataAPI + "sobjects/Account/b02");

  PlainLines lines;
  EXPECT_TRUE(record.Get("").isNull());
  EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] object id not found."));
  EXPECT_EQ(transport.requests.size(), 1u);
}

TEST(SObjectGet, FailuresLeaveTheRecordAsItWas) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTransport&)> script;
    std::vector<std::string> lines;
  };
  // A refused answer writes three lines: the status, the raw body, then the error built from the
  // body. A transport failure writes only the last form, with its own text.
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
    SObject record = client->SObject("Account").Set("Name", "old");
    // Only the "no id" case leaves Id unset. The others reach the transport.
    if (std::string_view(c.name) != "no id")
      record.Set("Id", "a01");
    // The snapshot is taken before scripting, so the comparison below would catch any partial
    // merge of the answer.
    const ValueMap before = record.fields();
    c.script(transport);
    PlainLines lines;
    EXPECT_TRUE(record.Get().isNull());
    EXPECT_EQ(lines.lines(), c.lines);
    EXPECT_EQ(record.fields(), before);
  }
  // A top-level list, JSON null and a truncated object are each 200 answers that do not decode
  // into a record. Each writes one decode line and changes no field.
  for (const char* body : {"[{\"Name\":\"new\"}]", "null", "{\"Name\":"}) {
    SCOPED_TRACE(body);
    ScriptedTransport transport;
    auto client = loggedIn(transport);
    SObject record = client->SObject("Account").Set("Id", "a01").Set("Name", "old");
    const ValueMap before = record.fields();
    transport.answer(200, body);
    PlainLines lines;
    EXPECT_TRUE(record.Get().isNull());
    const auto written = lines.lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_THAT(written[0], testing::StartsWith("[tallowmarsh] json decode failed, "));
    EXPECT_EQ(record.fields(), before);
  }
}

// Create POSTs the fields makeCopy keeps to sobjects/<type>/, always on the data API even with the
// tooling API on. On success it stores the answered id as Id and writes nothing.
TEST(SObjectCreate, PostsTheFieldsAndStoresTheNewId) {
  ScriptedTransport transport;
  // The version given here with a leading "v" yields the same URL prefix as the default "52.0".
  auto client = loggedIn(transport, "v52.0");
  SObject record = client->SObject("Sophos_Firewall__c");
  record.Set("Name", "fw-1").Set("Quantite__c", 2);
  client->setUseToolingAPI(true);
  transport.answer(201, R"({"id":"a0B1","success":true,"errors":[]})");

  PlainLines lines;
  EXPECT_EQ(record.Create(), record);

  EXPECT_TRUE(lines.lines().empty());
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].method, "POST");
  EXPECT_EQ(transport.requests[0].url, dataAPI + "sobjects/Sophos_Firewall__c/")
      << "always the data API";
  EXPECT_EQ(transport.requests[0].body, R"({"Name":"fw-1","Quantite__c":2})");
  EXPECT_EQ(record.ID(), "a0B1");
}

// Create fails when success is false or the id is empty, and both write the same two lines. It
// also fails on a refused answer or a transport failure. In every case Id stays unset.
TEST(SObjectCreate, FailuresWriteTheirLinesAndLeaveNoId) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTransport&)> script;
    std::vector<std::string> lines;
  };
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
    SObject record = client->SObject("Account").Set("Name", "n");
    c.script(transport);
    PlainLines lines;
    EXPECT_TRUE(record.Create().isNull());
    EXPECT_EQ(lines.lines(), c.lines);
    EXPECT_TRUE(record.InterfaceField("Id").isNull());
  }
}

// The string "yes" where a bool is expected makes decoding fail. The second line repeats the first
// line's reason under another prefix, so it is compared by cutting the first prefix off.
TEST(SObjectCreate, UndecodableAnswerWritesBothLines) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->SObject("Account");
  transport.answer(201, R"({"id":"a0B1","success":"yes"})");
  PlainLines lines;
  EXPECT_TRUE(record.Create().isNull());
  const auto written = lines.lines();
  ASSERT_EQ(written.size(), 2u);
  const std::string prefix = "[tallowmarsh] failed to process response data, ";
  ASSERT_THAT(written[0], testing::StartsWith(prefix));
  EXPECT_EQ(written[1],
            "[tallowmarsh] failed to parse response, " + written[0].substr(prefix.size()));
  EXPECT_EQ(record.ID(), "");
}

// NaN and infinity have no JSON form, so encoding fails before anything is sent. Create and Update
// each write one conversion line, giving two lines per value and no request across both values.
TEST(SObjectCreate, ValueThatJsonCannotCarryIsNotSent) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    SObject record = client->SObject("Account").Set("Id", "a01").Set("Ratio__c", bad);
    PlainLines lines;
    EXPECT_TRUE(record.Create().isNull());
    EXPECT_TRUE(record.Update().isNull());
    const auto written = lines.lines();
    ASSERT_EQ(written.size(), 2u);
    for (const std::string& line : written) {
      EXPECT_THAT(line,
                  testing::StartsWith("[tallowmarsh] failed to convert sobject to json, json: "));
    }
  }
  EXPECT_TRUE(transport.requests.empty());
}

// Update PATCHes sobjects/<type>/<Id>, under tooling/ when the tooling API is on. Id and
// CreatedDate drop out, so the body is {"Quantite__c":7}. A 204 with an empty body counts as
// success and returns the record.
TEST(SObjectUpdate, PatchesTheRecordNamedByItsId) {
  for (const bool tooling : {false, true}) {
    SCOPED_TRACE(tooling ? "tooling" : "data");
    ScriptedTransport transport;
    auto client = loggedIn(transport);
    client->setUseToolingAPI(tooling);
    SObject record = client->SObject("Cybersecurity_Software__c");
    record.Set("Id", "a01").Set("Quantite__c", 7).Set("CreatedDate", "x");
    transport.answer(204, "");
    EXPECT_EQ(record.Update(), record);
    ASSERT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(transport.requests[0].method, "PATCH");
    EXPECT_EQ(transport.requests[0].url,
              dataAPI + (tooling ? "tooling/" : "") + "sobjects/Cybersecurity_Software__c/a01");
    EXPECT_EQ(transport.requests[0].body, R"({"Quantite__c":7})");
  }
}

// Two answers are queued: the 404 serves the first Update and the transport failure serves the
// second. Both failure lines hold "[]" and a comma before the error text.
TEST(SObjectUpdate, FailureLinePrintsTheEmptyResponseAndALoneComma) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  SObject record = client->SObject("Account").Set("Id", "a01");
  transport.answer(404, notFound);
  transport.fail("connection reset");
  {
    PlainLines lines;
    EXPECT_TRUE(record.Update().isNull());
    EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] request failed, 404",
                                           "[tallowmarsh] Failed resp.body:  " + notFound,
                                           "[tallowmarsh] failed to process http request, [] , " +
                                               notFoundMessage));
  }
  PlainLines lines;
  EXPECT_TRUE(record.Update().isNull());
  EXPECT_THAT(lines.lines(),
              ElementsAre("[tallowmarsh] failed to process http request, [] , connection reset"));
}

// A record read by Query keeps its attributes map, so it updates with no setType. The PATCH is the
// second request, at index 1, after the query.
TEST(SObjectUpdate, RecordFromQueryUpdatesDirectly) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  transport.answer(200, R"({"totalSize":1,"done":true,"records":[
      {"attributes":{"type":"Sophos_Firewall__c","url":"/u"},"Id":"a01","Name":"fw"}]})");
  const auto result = client->Query("SELECT Id, Name FROM Sophos_Firewall__c");
  ASSERT_TRUE(result.ok());
  SObject record = result.value().Records.at(0);
  record.Set("Name", "fw-2");
  transport.answer(204, "");
  EXPECT_FALSE(record.Update().isNull());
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
    SObject record = client->SObject("Account");
    for (const auto& [key, value] : c.fields)
      record.Set(key, value);
    // A successful create answer, so the case checks nothing but the body.
    transport.answer(201, R"({"id":"a01","success":true})");
    ASSERT_FALSE(record.Create().isNull());
    EXPECT_EQ(transport.requests.at(0).body, c.body);
  }
}

} // namespace
