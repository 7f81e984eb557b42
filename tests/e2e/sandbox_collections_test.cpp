// The sandbox's sObject Collections as a peer: creates and updates of up to 200
// records with one result per record in request order, allOrNone, records refused
// by external id, reading Names back by id, and the API's limits; and the scale
// scenario that benchmarks run against.

#include "sandbox/scale.hpp"
#include "sandbox_peer.hpp"

namespace e2e {
namespace {

// Base of the data API for the org's instance; call() appends a path that starts with the version,
// such as "v51.0/composite/sobjects", with no leading slash.
constexpr const char* kData = "https://acme.my.salesforce.com/services/data/";

// Builds one Sophos_Firewall__c record for a collection body. It carries attributes.type because
// each collection record needs one (the "no attributes.type" case below gets INVALID_TYPE). The
// external id is pasted in without escaping, so it must hold no quote or backslash.
std::string firewall(const std::string& externalId) {
  return R"({"attributes":{"type":"Sophos_Firewall__c"},"ExternalID__c":")" + externalId +
         R"(","Connected__c":true})";
}

// Joins the records with commas, none before the first. For example, {a, b} with allOrNone false
// gives {"allOrNone":false,"records":[a,b]}. An empty vector gives "records":[].
std::string collection(const std::vector<std::string>& records, bool allOrNone = false) {
  std::string body =
      std::string(R"({"allOrNone":)") + (allOrNone ? "true" : "false") + R"(,"records":[)";
  for (std::size_t i = 0; i < records.size(); ++i)
    body += (i ? "," : "") + records[i];
  return body + "]}";
}

/// One result of a collection answer: the id, or the statusCode of its first error.
struct Result {
  // True only when the answer's "success" member equals JSON true; any other value counts as a
  // failure.
  bool success = false;
  // statusCode stays empty when the result has no errors, and otherwise holds only the first
  // error's code.
  std::string id, statusCode;
};

// Parses a collection answer into one Result per array element, in the order the answer lists
// them. The tests compare that order against the request order.
std::vector<Result> results(const std::string& body) {
  std::vector<Result> out;
  const sandbox::Json answer = sandbox::parseOrThrow(body, "results");
  for (const sandbox::Json& node : answer) {
    Result r{node.at("success") == true, sandbox::textMember(node, "id"), ""};
    const sandbox::Json& errors = node.at("errors");
    if (!errors.empty())
      r.statusCode = sandbox::textMember(errors[0], "statusCode");
    out.push_back(r);
  }
  return out;
}

// Starts the sandbox with two software records and two refusal rules. It then takes a
// client-credentials token, whose client_id and client_secret must match the consumer key and
// secret set here, and keeps the session headers for call().
class SandboxCollectionsTest : public SandboxPeer {
protected:
  void SetUp() override {
    SandboxPeer::SetUp();
    sandbox::Scenario scenario = baseScenario();
    scenario.salesforce.consumerKey = "key";
    scenario.salesforce.consumerSecret = "secret";
    // Both records share the external id t-2 and differ only in category. serverRule matches only
    // the Server one (position 1), so updates of position 0 go through while those of position 1
    // are refused.
    scenario.salesforce.records = sandbox::parseOrThrow(R"({"Cybersecurity_Software__c": [
        {"ExternalId__c": "t-2", "Categorie__c": "Workstation", "Quantite__c": 1},
        {"ExternalId__c": "t-2", "Categorie__c": "Server", "Quantite__c": 1}]})",
                                                        "records");
    // This rule sets only the external id. The tests expect FIELD_CUSTOM_VALIDATION_EXCEPTION for
    // records it refuses, so that code is what the sandbox answers when the rule gives none.
    sandbox::RecordRefusal firewallRule;
    firewallRule.externalId = "fw-refused";
    sandbox::RecordRefusal serverRule;
    serverRule.externalId = "t-2";
    serverRule.category = "Server";
    // The status code, message and fields of this rule appear verbatim in the single-write error
    // body checked in SingleWritesAreRefusedByTheSameRules.
    serverRule.statusCode = "STRING_TOO_LONG";
    serverRule.message = "Quantité: data value too large";
    serverRule.fields = {"Quantite__c"};
    scenario.salesforce.refusals = {firewallRule, serverRule};
    startSandbox(std::move(scenario));
    PeerAnswer token = send("POST", "https://acme.my.salesforce.com/services/oauth2/token",
                            {{"Content-Type", "application/x-www-form-urlencoded"}},
                            "grant_type=client_credentials&client_id=key&client_secret=secret");
    // Every call() sends these headers, so all requests in a test use the one token taken here.
    session_ = {{"Authorization", "Bearer " + jsonText(token.body, "access_token")},
                {"Content-Type", "application/json"}};
  }

  PeerAnswer call(const std::string& method, const std::string& path,
                  const std::string& body = "") {
    return send(method, kData + path, session_, body);
  }

  // Reads a field straight from the sandbox's store, not through the API, and returns it as JSON
  // text. A stored number 5 comes back as "5", and a string would keep its quotes. It returns ""
  // when no object of that type holds the field at that position.
  std::string storedField(const std::string& type, std::size_t position, const std::string& field) {
    for (const sandbox::ObjectRecords& object : box().records())
      if (object.type == type && object.records.at(position).fields.contains(field))
        return sandbox::toJson(object.records.at(position).fields.at(field));
    return "";
  }

  std::vector<std::pair<std::string, std::string>> session_;
};

TEST_F(SandboxCollectionsTest, WritesAnswerPerRecordInRequestOrder) {
  PeerAnswer created =
      call("POST", "v51.0/composite/sobjects",
           collection({firewall("fw-a"), firewall("fw-refused"), firewall("fw-c")}));
  ASSERT_EQ(created.status, 200) << created.describe();
  std::vector<Result> made = results(created.body);
  ASSERT_EQ(made.size(), 3u) << created.body;
  EXPECT_TRUE(made[0].success && made[2].success) << created.body;
  EXPECT_FALSE(made[1].success);
  EXPECT_EQ(made[1].statusCode, "FIELD_CUSTOM_VALIDATION_EXCEPTION");
  // With allOrNone false, the refused middle record is not stored, but the other two are.
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 2u);

  // The ids are asked in the order made[2], an id no record has, then made[0]. The rows follow
  // that order, with null for the unknown id. The Names show fw-a got FW-000001 and fw-c
  // FW-000002, so the refused record took no number.
  PeerAnswer names = call("GET", "v51.0/composite/sobjects/Sophos_Firewall__c?ids=" + made[2].id +
                                     ",a0C7Q0000000099AAA," + made[0].id + "&fields=Name");
  ASSERT_EQ(names.status, 200) << names.describe();
  const sandbox::Json rows = sandbox::parseOrThrow(names.body, "names");
  ASSERT_EQ(rows.size(), 3u) << names.body;
  EXPECT_EQ(sandbox::textMember(rows[0], "Name"), "FW-000002");
  EXPECT_EQ(sandbox::textMember(rows[0], "Id"), made[2].id);
  EXPECT_TRUE(rows[1].is_null());
  EXPECT_EQ(sandbox::textMember(rows[2], "Name"), "FW-000001");

  // Updates: the Server record of t-2 is refused by its rule, an unknown id has no record.
  const std::string software = R"({"attributes":{"type":"Cybersecurity_Software__c"},"id":")";
  // Four updates. Position 0 passes. Position 1 is refused by serverRule. An unknown id gets
  // INVALID_CROSS_REFERENCE_KEY, and a record with no id gets MISSING_ARGUMENT.
  PeerAnswer updated =
      call("PATCH", "v51.0/composite/sobjects",
           collection({software + R"(a0B7Q0000000001UAA","Quantite__c":5})",
                       software + R"(a0B7Q0000000002UAA","Quantite__c":6})",
                       software + R"(a0B7Q0000000077AAA","Quantite__c":7})",
                       R"({"attributes":{"type":"Cybersecurity_Software__c"},"Quantite__c":8})"}));
  ASSERT_EQ(updated.status, 200) << updated.describe();
  std::vector<Result> changed = results(updated.body);
  ASSERT_EQ(changed.size(), 4u) << updated.body;
  EXPECT_TRUE(changed[0].success);
  EXPECT_EQ(changed[0].id, "a0B7Q0000000001UAA");
  EXPECT_EQ(changed[1].statusCode, "STRING_TOO_LONG");
  EXPECT_EQ(changed[2].statusCode, "INVALID_CROSS_REFERENCE_KEY");
  EXPECT_EQ(changed[3].statusCode, "MISSING_ARGUMENT");
  // Only the update that succeeded is stored: position 0 now holds 5, while the refused position 1
  // keeps its initial 1.
  EXPECT_EQ(storedField("Cybersecurity_Software__c", 0, "Quantite__c"), "5");
  EXPECT_EQ(storedField("Cybersecurity_Software__c", 1, "Quantite__c"), "1");

  // allOrNone: one refused record and nothing of the request is written.
  PeerAnswer all = call("PATCH", "v51.0/composite/sobjects",
                        collection({software + R"(a0B7Q0000000001UAA","Quantite__c":9})",
                                    software + R"(a0B7Q0000000002UAA","Quantite__c":9})"},
                                   true));
  // With allOrNone true, the refused record 1 makes record 0 report
  // ALL_OR_NONE_OPERATION_ROLLED_BACK. Record 0 keeps the 5 from the earlier update instead of 9.
  std::vector<Result> none = results(all.body);
  ASSERT_EQ(none.size(), 2u) << all.body;
  EXPECT_EQ(none[0].statusCode, "ALL_OR_NONE_OPERATION_ROLLED_BACK");
  EXPECT_EQ(none[1].statusCode, "STRING_TOO_LONG");
  EXPECT_EQ(storedField("Cybersecurity_Software__c", 0, "Quantite__c"), "5");
}

// The single-record endpoints apply the same refusal rules. A refusal answers 400 with an array of
// errors, and an update that passes answers 204.
TEST_F(SandboxCollectionsTest, SingleWritesAreRefusedByTheSameRules) {
  PeerAnswer create =
      call("POST", "v51.0/sobjects/Sophos_Firewall__c", R"({"ExternalID__c":"fw-refused"})");
  EXPECT_EQ(create.status, 400) << create.describe();
  EXPECT_NE(create.body.find(R"("errorCode":"FIELD_CUSTOM_VALIDATION_EXCEPTION")"),
            std::string::npos);
  EXPECT_EQ(call("PATCH", "v51.0/sobjects/Cybersecurity_Software__c/a0B7Q0000000001UAA",
                 R"({"Quantite__c":3})")
                .status,
            204);
  PeerAnswer server = call("PATCH", "v51.0/sobjects/Cybersecurity_Software__c/a0B7Q0000000002UAA",
                           R"({"Quantite__c":3})");
  EXPECT_EQ(server.status, 400);
  // The body is compared whole, so the member order message, errorCode, fields and the accented
  // message must stay exactly as the rule gives them.
  EXPECT_EQ(
      server.body,
      R"([{"message":"Quantité: data value too large","errorCode":"STRING_TOO_LONG","fields":["Quantite__c"]}])");
}

// Each case is refused as a whole before any record is written, so no firewall exists at the end,
// not even from the 201-record request.
TEST_F(SandboxCollectionsTest, WholeRequestRefusals) {
  // 201 copies of one record, one more than the 200 a collection may hold.
  std::vector<std::string> tooMany(201, firewall("fw-x"));
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    std::string errorCode;
  };
  const Case cases[] = {
      {"201 records", "POST", "v51.0/composite/sobjects", collection(tooMany), 400,
       "EXCEEDED_ID_LIMIT"},
      {"API 41.0", "POST", "v41.0/composite/sobjects", collection({firewall("fw-x")}), 404,
       "NOT_FOUND"},
      {"no attributes.type", "POST", "v51.0/composite/sobjects",
       collection({R"({"ExternalID__c":"fw-x"})"}), 400, "INVALID_TYPE"},
      {"not JSON", "PATCH", "v51.0/composite/sobjects", "records", 400, "JSON_PARSER_ERROR"},
      {"retrieve without fields", "GET",
       "v51.0/composite/sobjects/Sophos_Firewall__c?ids=a0C7Q0000000001AAA", "", 400,
       "MISSING_ARGUMENT"},
      {"retrieve of an unknown field", "GET",
       "v51.0/composite/sobjects/Sophos_Firewall__c?ids=a0C7Q0000000001AAA&fields=Nope__c", "", 400,
       "INVALID_FIELD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerAnswer answer = call(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.describe();
    // Checks the error code as a substring of the answer, the text "errorCode":"<code>", so the
    // answer's shape around it is not tested.
    EXPECT_NE(answer.body.find(R"("errorCode":")" + c.errorCode + "\""), std::string::npos)
        << answer.body;
  }
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 0u);
}

// Each spoilt variant of one record is sent through a single create, a single update and a
// collection create. Every pairing must be a 400 JSON_PARSER_ERROR, and nothing may be stored.
TEST_F(SandboxCollectionsTest, BodiesThatAreNotStrictJsonAreParserErrors) {
  struct Write {
    const char* method;
    std::string path;
    std::function<std::string(const std::string&)> body; ///< around the spoilt record
  };
  // The single-record endpoints take the spoilt record as the whole body.
  const auto alone = [](const std::string& record) { return record; };
  const Write writes[] = {
      {"POST", "v51.0/sobjects/Sophos_Firewall__c", alone},
      {"PATCH", "v51.0/sobjects/Cybersecurity_Software__c/a0B7Q0000000001UAA", alone},
      {"POST", "v51.0/composite/sobjects",
       [](const std::string& record) {
         // substr(1) drops the record's opening brace, so its members join the attributes object
         // already opened here. This needs every variant to begin with '{'.
         return R"({"allOrNone":false,"records":[{"attributes":{"type":"Sophos_Firewall__c"},)" +
                record.substr(1) + "]}";
       }},
  };
  for (const NotStrictJson& spoilt : notStrictJson(R"({"ExternalID__c":"fw-x"})")) {
    for (const Write& write : writes) {
      SCOPED_TRACE(std::string(spoilt.name) + ", " + write.method + " " + write.path);
      const PeerAnswer answer = call(write.method, write.path, write.body(spoilt.body));
      EXPECT_EQ(answer.status, 400) << answer.describe();
      EXPECT_NE(answer.body.find(R"("errorCode":"JSON_PARSER_ERROR")"), std::string::npos)
          << answer.body;
    }
  }
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 0u);
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// Builds a scale scenario of 10 tenants with 3 firewalls each, records for 4 tenants, and 20 ms
// latency, then checks the parsed result.
TEST(SandboxScaleScenario, HoldsTheTenantsFirewallsAndRecordsAsked) {
  sandbox::Scenario scenario = sandbox::parseScenario(sandbox::scaleScenarioJson(
      {.tenants = 10, .firewallsPerTenant = 3, .tenantsWithRecords = 4, .latencyMs = 20}));
  EXPECT_EQ(scenario.latencyMs, 20);
  ASSERT_EQ(scenario.sophos.tenants.size(), 10u);
  std::size_t firewalls = 0, usage = 0, term = 0;
  for (const sandbox::ScenarioTenant& tenant : scenario.sophos.tenants) {
    firewalls += tenant.firewalls.size();
    // A usage tenant has exactly two billing entries and no endpoints, and a term tenant has the
    // reverse. The expected counts of 5 and 5 show the 10 tenants split evenly.
    usage += tenant.billing.size() == 2 && tenant.endpoints.empty();
    term += tenant.billing.empty() && !tenant.endpoints.empty();
  }
  EXPECT_EQ(firewalls, 30u);
  EXPECT_EQ(usage, 5u);
  EXPECT_EQ(term, 5u);
  sandbox::SalesforceOrg org(scenario.salesforce, "");
  std::vector<sandbox::ObjectRecords> records = org.snapshot();
  auto software = std::find_if(records.begin(), records.end(), [](const auto& object) {
    return object.type == "Cybersecurity_Software__c";
  });
  ASSERT_NE(software, records.end());
  // The 4 tenants with records yield 8 software records. The last one carries the fourth tenant's
  // id and the Server category.
  ASSERT_EQ(software->records.size(), 8u);
  EXPECT_EQ(software->records[7].textField("ExternalId__c"), scenario.sophos.tenants[3].id);
  EXPECT_EQ(software->records[7].textField("Categorie__c"), "Server");
}

} // namespace
} // namespace e2e
