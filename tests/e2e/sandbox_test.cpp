// The sandbox as a peer: reached through the program's own HTTPS transport, over
// the CONNECT proxy and the throwaway CA, it answers like the real services.

#include <cstdlib>

#include "platform/curl_transport.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"
#include "run_fixture.hpp"
#include "support/https_server.hpp"

namespace e2e {
namespace {

using platform::Request;
using platform::Response;
using sandbox::Json;

// Uses the program's own curl transport instead of the httplib peer, so these tests show the
// sandbox works with the code under test; `start` must run before `send`.
class SandboxPeerTest : public E2eTest {
protected:
  // The transport trusts only the sandbox's CA file and sends HTTPS through the sandbox proxy, so
  // every host named in a URL is answered by the sandbox.
  void start(sandbox::Scenario scenario) {
    startSandbox(std::move(scenario));
    platform::CurlSettings settings;
    settings.trustStore.file = caFile();
    settings.proxy.https = box().proxyUrl();
    transport_ = platform::makeCurlTransport(std::move(settings), support::noStop());
  }

  // A `nullopt` body sends a request with no body.
  Response send(std::string method, std::string url, std::vector<platform::Header> headers = {},
                std::optional<std::string> body = std::nullopt) {
    return transport_->send(
        Request{std::move(method), std::move(url), std::move(headers), std::move(body)});
  }

  // A client credentials login on Sophos ID with the scenario's client id. On failure the test is
  // marked but continues, and the returned value is `member`'s "<not JSON" note or whatever text
  // the member holds.
  std::string token() {
    Response r = send("POST", "https://id.sophos.com/api/v2/oauth2/token",
                      {{"Content-Type", "application/x-www-form-urlencoded"}},
                      platform::formEncode({{"grant_type", "client_credentials"},
                                            {"client_id", scenario_.sophos.clientId},
                                            {"client_secret", sophosSecret},
                                            {"scope", "token"}}));
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    return member(r.body, "access_token");
  }

  // A body that does not parse gives a note that quotes it, so a failed comparison prints what
  // actually came back.
  static std::string member(const std::string& body, std::string_view key) {
    const std::optional<Json> node = sandbox::parseJson(body);
    return node ? sandbox::textMember(*node, key) : "<not JSON: " + body + ">";
  }

private:
  // Null until `start` runs.
  std::unique_ptr<platform::Transport> transport_;
};

TEST_F(SandboxPeerTest, SophosCentralChecksCredentialsAndPages) {
  start(baseScenario());
  // Only the secret is wrong, so the refusal is the specific `oauth.invalid_client_secret` and not
  // a general one.
  Response refused = send(
      "POST", "https://id.sophos.com/api/v2/oauth2/token",
      {{"Content-Type", "application/x-www-form-urlencoded"}},
      "client_id=8d1c-client-id&client_secret=wrong&grant_type=client_credentials&scope=token");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(member(refused.body, "errorCode"), "oauth.invalid_client_secret");

  std::string bearer = "Bearer " + token();
  Response whoami =
      send("GET", "https://api.central.sophos.com/whoami/v1", {{"Authorization", bearer}});
  EXPECT_EQ(whoami.status, 200);
  EXPECT_EQ(member(whoami.body, "id"), "partner-7f3a");
  EXPECT_EQ(member(whoami.body, "idType"), "partner");
  // A bearer header with an empty token counts as no credentials.
  EXPECT_EQ(send("GET", "https://api.central.sophos.com/whoami/v1", {{"Authorization", "Bearer "}})
                .status,
            401);

  // Asks for page 2 with one tenant per page; a total of 2 pages means two tenants, and the second
  // one is "tenant-term".
  const std::string tenants =
      "https://api.central.sophos.com/partner/v1/tenants?page=2&pageSize=1&pageTotal=true";
  // An X-Partner-ID that differs from the caller's whoami id is refused with 403.
  EXPECT_EQ(send("GET", tenants, {{"Authorization", bearer}, {"X-Partner-ID", "someone"}}).status,
            403);
  Response page =
      send("GET", tenants, {{"Authorization", bearer}, {"X-Partner-ID", "partner-7f3a"}});
  ASSERT_EQ(page.status, 200);
  const Json body = sandbox::parseOrThrow(page.body, "tenant page");
  EXPECT_EQ(body.at("pages").at("total"), Json(2)) << page.body;
  EXPECT_EQ(sandbox::textMember(body.at("items").at(0), "id"), "tenant-term");

  // "tenant-term" lives in the us01 region, and five endpoints are seeded for it.
  Response endpoints =
      send("GET", "https://api-us01.central.sophos.com/endpoint/v1/endpoints?page=1&pageSize=100",
           {{"Authorization", bearer}, {"X-Tenant-ID", "tenant-term"}});
  EXPECT_EQ(sandbox::parseOrThrow(endpoints.body, "endpoint page").at("items").size(), 5u);
  // A tenant is served only on its own data region's host.
  EXPECT_EQ(send("GET",
                 "https://api-eu01.central.sophos.com/endpoint/v1/endpoints?page=1&pageSize=100",
                 {{"Authorization", bearer}, {"X-Tenant-ID", "tenant-term"}})
                .status,
            400);
}

// A host the sandbox does not serve gives a transport failure rather than an HTTP status.
TEST_F(SandboxPeerTest, UnknownHostIsUnreachable) {
  start(baseScenario());
  Response r = send("GET", "https://www.example.com/");
  EXPECT_EQ(r.outcome, Response::Outcome::Failure) << r.status << " " << r.body;
}

TEST_F(SandboxPeerTest, SalesforceLogsInQueriesInBatchesAndWritesRecords) {
  sandbox::Scenario scenario = baseScenario();
  // With a batch size of 2 and three records, the first query returns "a" and "b" with `done`
  // false, and the next URL returns "c" with `done` true.
  scenario.salesforce.batchSize = 2;
  scenario.salesforce.records = sandbox::parseOrThrow(
      R"({"Sophos_Firewall__c": [{"ExternalID__c": "a"}, {"ExternalID__c": "b"}, {"ExternalID__c": "c"}]})",
      "");
  start(std::move(scenario));
  // The password field is the escaped password followed by the placeholder "wrong" where the
  // security token belongs, so this first login is refused with a SOAP fault and status 500.
  std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><env:Envelope><env:Body><n1:login>"
      "<n1:username>integration@acme.example</n1:username><n1:password>" +
      std::string(sfPasswordEscaped) + "wrong</n1:password></n1:login></env:Body></env:Envelope>";
  Response refused = send("POST", "https://login.salesforce.com/services/Soap/u/51.0",
                          {{"Content-Type", "text/xml"}, {"SOAPAction", "login"}}, envelope);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("<faultcode>sf:INVALID_LOGIN</faultcode>"), std::string::npos)
      << refused.body;

  // Replaces the five characters of the first "wrong" with the token, which gives password plus
  // token.
  envelope.replace(envelope.find("wrong"), 5, sfToken);
  Response login = send("POST", "https://login.salesforce.com/services/Soap/u/51.0",
                        {{"Content-Type", "text/xml"}, {"SOAPAction", "login"}}, envelope);
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_NE(login.body.find("<serverUrl>https://acme.my.salesforce.com/services/Soap/u/51.0/"),
            std::string::npos);
  // 11 is the length of "<sessionId>"; the session id runs from there to the next '<'.
  auto start = login.body.find("<sessionId>") + 11;
  std::vector<platform::Header> session{
      {"Authorization", "Bearer " + login.body.substr(start, login.body.find('<', start) - start)},
      {"Content-Type", "application/json"}};
  const std::string data = "https://acme.my.salesforce.com/services/data/v51.0/";

  // A session id the sandbox never issued gets Salesforce's 401 error array.
  Response wrongSession = send("GET", data + "query?q=SELECT+Id+FROM+Sophos_Firewall__c",
                               {{"Authorization", "Bearer x"}});
  EXPECT_EQ(wrongSession.status, 401);
  EXPECT_EQ(wrongSession.body,
            R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])");

  // Field names are case-insensitive in a query; answers carry the canonical name.
  Response first = send(
      "GET",
      data + "query?q=" + platform::queryEscape("SELECT Id, ExternalId__c FROM Sophos_Firewall__c"),
      session);
  ASSERT_EQ(first.status, 200) << first.body;
  const Json batch = sandbox::parseOrThrow(first.body, "first batch");
  EXPECT_EQ(batch.at("done"), Json(false));
  const Json& records = batch.at("records");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(sandbox::textMember(records[0], "ExternalID__c"), "a") << first.body;
  // `nextRecordsUrl` is a path, so the My Domain host is put in front of it.
  std::string next = sandbox::textMember(batch, "nextRecordsUrl");
  Response second = send("GET", "https://acme.my.salesforce.com" + next, session);
  const Json last = sandbox::parseOrThrow(second.body, "last batch");
  EXPECT_EQ(last.at("done"), Json(true)) << second.body;
  EXPECT_EQ(sandbox::textMember(last.at("records").at(0), "ExternalID__c"), "c");

  // Creating a fourth record after "a", "b" and "c" gives it the auto-number name FW-000004.
  Response created = send(
      "POST", data + "sobjects/Sophos_Firewall__c/", session,
      R"({"ExternalID__c":"d","Connected__c":true,"Date_creation_console__c":"2024-01-02T03:04:05Z"})");
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = member(created.body, "id");
  Response read = send("GET", data + "sobjects/Sophos_Firewall__c/" + id, session);
  EXPECT_EQ(member(read.body, "Name"), "FW-000004") << read.body;

  struct Refusal {
    const char* name;
    std::string method, path, body;
    long status;
    std::string errorCode;
  };
  // Each refusal answers with a JSON array whose first element carries the `errorCode`.
  const Refusal refusals[] = {
      {"text for a boolean", "PATCH", "sobjects/Sophos_Firewall__c/" + id,
       R"({"Connected__c":"true"})", 400, "JSON_PARSER_ERROR"},
      {"unknown field", "PATCH", "sobjects/Sophos_Firewall__c/" + id, R"({"Nope__c":"x"})", 400,
       "INVALID_FIELD"},
      {"unknown id", "PATCH", "sobjects/Sophos_Firewall__c/a0C000000000000AAA", "{}", 404,
       "NOT_FOUND"},
      {"unknown object", "POST", "sobjects/Nope__c/", "{}", 404, "NOT_FOUND"},
      {"auto-number name", "POST", "sobjects/Sophos_Firewall__c/", R"({"Name":"x"})", 400,
       "INVALID_FIELD_FOR_INSERT_UPDATE"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Response answer = send(r.method, data + r.path, session, r.body);
    EXPECT_EQ(answer.status, r.status) << answer.body;
    const std::optional<Json> errors = sandbox::parseJson(answer.body);
    ASSERT_TRUE(errors && errors->is_array() && !errors->empty()) << answer.body;
    EXPECT_EQ(sandbox::textMember(errors->front(), "errorCode"), r.errorCode);
  }
  // A correctly typed update to a known field succeeds with 204 and no body.
  EXPECT_EQ(send("PATCH", data + "sobjects/Sophos_Firewall__c/" + id, session,
                 R"({"Connected__c":false})")
                .status,
            204);
  // Three seeded records plus one created: none of the refused writes added a record.
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 4u);
}

// Faults are matched by host, method and path. A reset drops the connection, a truncated answer
// cuts the body short, and `nth` limits a fault to one matching request.
TEST_F(SandboxPeerTest, FaultsResetTruncateOrReplaceTheAnswer) {
  sandbox::Scenario scenario = baseScenario();
  // With `Truncate`, the transport reports `BrokenBody` but keeps the bytes it received, which
  // here are the whole canned text.
  sandbox::Fault truncate = answer("id.sophos.com", "POST", "/", 200, R"({"access_token":"abc"})");
  truncate.kind = sandbox::Fault::Kind::Truncate;
  // `nth` = 2 applies the 429 only to the second matching POST; the first and third get the
  // webhook's normal "1".
  sandbox::Fault second = answer("acme.webhook.office.com", "POST", "/", 429, "Too many");
  second.nth = 2;
  // The reset drops the whoami connection, so the transport sees a failure and the log records the
  // fault "reset" with status 0.
  scenario.faults = {reset("api.central.sophos.com", "/whoami"), truncate, second};
  start(std::move(scenario));

  EXPECT_EQ(send("GET", "https://api.central.sophos.com/whoami/v1").outcome,
            Response::Outcome::Failure);
  Response cut = send("POST", "https://id.sophos.com/api/v2/oauth2/token", {}, "x=y");
  EXPECT_EQ(cut.outcome, Response::Outcome::BrokenBody) << cut.status << " " << cut.body;
  EXPECT_EQ(cut.body, R"({"access_token":"abc"})");
  const std::string webhook = std::string("https://acme.webhook.office.com") + teamsPath;
  const std::string message = R"({"title":"t","text":"x"})";
  EXPECT_EQ(send("POST", webhook, {}, message).body, "1");
  EXPECT_EQ(send("POST", webhook, {}, message).status, 429);
  EXPECT_EQ(send("POST", webhook, {}, message).body, "1");
  // Only the registered webhook path is served; another path on the same host gets 404.
  EXPECT_EQ(send("POST", "https://acme.webhook.office.com/webhookb2/other", {}, message).status,
            404);
  std::vector<sandbox::RecordedRequest> log = box().requests();
  ASSERT_FALSE(log.empty());
  // The first logged request is the whoami call, because it was sent first.
  EXPECT_EQ(log.front().fault, "reset");
  EXPECT_EQ(log.front().status, 0);
}

} // namespace
} // namespace e2e
