// The sandbox playing a hostile peer: redirects to another host or to http, a
// tenant served in clear or from outside sophos.com, page totals and query cursors
// without end, logins that name another instance, and bodies too big to hold.

#include <sys/resource.h>

#include "sandbox_peer.hpp"

namespace e2e {
namespace {

// Host outside both services. Listing it in scenario.foreignHosts lets the sandbox answer and
// record requests made to it.
constexpr const char* kCollector = "collector.example";
// Token form for the client id used in these tests; the secret is form-escaped for the urlencoded
// body.
const std::string kTokenForm =
    "grant_type=client_credentials&scope=token&client_id=8d1c-client-id&client_secret=" +
    formEscape(sophosSecret);

// Peak resident set size of this process, reported in KiB on Linux. Since it is a peak, a
// difference of two readings shows only growth beyond the earlier high.
long peakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class SandboxHostileTest : public SandboxPeer {
protected:
  /// A request in clear through the sandbox's proxy, as a client with http_proxy set sends it.
  PeerAnswer sendPlain(const std::string& method, const std::string& host,
                       const std::string& target, const std::string& body = "",
                       const httplib::Headers& headers = {}) {
    // Port 80 through the sandbox's proxy. URL encoding is turned off so the target reaches the
    // proxy exactly as written.
    httplib::Client client(host, 80);
    client.set_proxy("127.0.0.1", box().proxyPort());
    client.set_url_encode(false);
    // Any method other than GET is sent as a POST with a form content type.
    httplib::Result result = method == "GET" ? client.Get(target.c_str(), headers)
                                             : client.Post(target.c_str(), headers, body,
                                                           "application/x-www-form-urlencoded");
    PeerAnswer answer;
    // On a transport error, only the error text is set, and the answer carries no status or body
    // from a server.
    if (!result) {
      answer.failure = httplib::to_string(result.error());
      return answer;
    }
    answer.status = result->status;
    answer.body = result->body;
    return answer;
  }

  // The answer's status is not checked here, so a failed login shows up later as a refused bearer.
  std::string sophosToken() {
    PeerAnswer answer = send("POST", "https://id.sophos.com/api/v2/oauth2/token",
                             {{"Content-Type", "application/x-www-form-urlencoded"}}, kTokenForm);
    return jsonText(answer.body, "access_token");
  }
};

// Answers POSTs to the path with the given status and Location header and an empty body.
sandbox::Fault redirect(std::string host, std::string path, int status, std::string location) {
  sandbox::Fault fault = answer(std::move(host), "POST", std::move(path), status, "");
  fault.headers = {{"Location", std::move(location)}};
  return fault;
}

TEST_F(SandboxHostileTest, RedirectsSendCredentialsWhereTheLocationSays) {
  sandbox::Scenario scenario = baseScenario();
  scenario.foreignHosts = {kCollector};
  // One redirect points at another https host, the other at the collector in clear http.
  scenario.faults = {
      redirect("id.sophos.com", "/api/v2/oauth2/token", 307, "https://collector.example/token"),
      redirect("login.salesforce.com", "/services/Soap/u/", 302,
               "http://collector.example/services/Soap/u/51.0")};
  startSandbox(std::move(scenario));
  struct Case {
    const char* name;
    std::string url;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"Sophos token, 307 to another host", "https://id.sophos.com/api/v2/oauth2/token", 307,
       "https://collector.example/token"},
      {"Salesforce login, 302 to http", "https://login.salesforce.com/services/Soap/u/51.0", 302,
       "http://collector.example/services/Soap/u/51.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // send() hands back the redirect itself with its Location, as the expected statuses show.
    PeerAnswer got = send("POST", c.url, {{"Content-Type", "text/plain"}}, "secret=x");
    EXPECT_EQ(got.status, c.status) << got.describe();
    EXPECT_EQ(got.header("Location"), c.location);
  }

  // A client that followed: the other party, over https or in clear, shows what it got.
  EXPECT_EQ(send("POST", "https://collector.example/token", {}, "client_secret=abc").status, 200);
  EXPECT_EQ(sendPlain("POST", kCollector, "/services/Soap/u/51.0", "password=p").status, 200);
  // A host the sandbox neither serves nor lists as foreign gets 502 from the proxy, yet the
  // request is still logged.
  EXPECT_EQ(sendPlain("GET", "nowhere.example", "/x").status, 502);
  // Only the two requests to the collector are logged for it, in the order sent, with the scheme
  // and full body each one used.
  std::vector<sandbox::RecordedRequest> collected = requestsTo(kCollector);
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0].scheme, "https");
  EXPECT_EQ(collected[0].body, "client_secret=abc");
  EXPECT_EQ(collected[1].scheme, "http");
  EXPECT_EQ(collected[1].target, "/services/Soap/u/51.0");
  EXPECT_EQ(collected[1].body, "password=p");
  EXPECT_EQ(lastRequestTo("nowhere.example").scheme, "http");
  // Each row shows method, scheme, host and target, then two spaces and "-> status".
  std::string table = sandbox::requestsTable(collected, false);
  EXPECT_NE(table.find("POST http://collector.example/services/Soap/u/51.0  -> 200"),
            std::string::npos)
      << table;
}

TEST_F(SandboxHostileTest, TenantsServedInClearOrOutsideSophos) {
  sandbox::Scenario scenario = baseScenario();
  // Tenant 0 is served over http, and tenant 1 from a host that only begins with a sophos.com
  // name. The sandbox answers both normally.
  scenario.sophos.tenants[0].apiHost = "http://api-eu01.central.sophos.com";
  scenario.sophos.tenants[1].apiHost = "https://api-us01.central.sophos.com.evil.example";
  startSandbox(std::move(scenario));
  std::string bearer = "Bearer " + sophosToken();

  PeerAnswer clear = sendPlain("GET", "api-eu01.central.sophos.com", "/firewall/v1/firewalls", "",
                               {{"Authorization", bearer}, {"X-Tenant-ID", "tenant-usage"}});
  EXPECT_EQ(clear.status, 200) << clear.describe();
  EXPECT_NE(clear.body.find("fw-alpha-1"), std::string::npos);
  // The bearer reached the host served in clear exactly as sent.
  EXPECT_EQ(lastRequestTo("api-eu01.central.sophos.com").header("Authorization"), bearer);

  PeerAnswer elsewhere =
      send("GET", "https://api-us01.central.sophos.com.evil.example/firewall/v1/firewalls",
           {{"Authorization", bearer}, {"X-Tenant-ID", "tenant-term"}});
  EXPECT_EQ(elsewhere.status, 200) << elsewhere.describe();
  EXPECT_NE(elsewhere.body.find("fw-beta-1"), std::string::npos);
}

TEST_F(SandboxHostileTest, ListsAndQueriesThatNeverEnd) {
  sandbox::Scenario scenario = baseScenario();
  // Each entry names a path, the total to report and a flag. Per the cases, with the flag true the
  // tenant list still has items on page 9000, and with it false the firewall list's page 2 is
  // empty.
  scenario.sophos.hostilePaging = {{"/partner/v1/tenants", "9223372036854775807", true},
                                   {"/firewall/v1/firewalls", "9223372036854775807", false}};
  // nextRecordsLoop makes the query cursor point back to itself, and the login will name the
  // instance with an http URL.
  scenario.salesforce.nextRecordsLoop = true;
  scenario.salesforce.instanceUrl = "http://acme.my.salesforce.com";
  startSandbox(std::move(scenario));
  std::string bearer = "Bearer " + sophosToken();

  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string itemId; ///< an item the page holds; empty: no items
  };
  const Case cases[] = {
      {"tenant page 9000, items go on",
       "https://api.central.sophos.com/partner/v1/tenants?page=9000&pageSize=100",
       {{"Authorization", bearer}, {"X-Partner-ID", "partner-7f3a"}},
       "tenant-usage"},
      {"firewall page 2, empty",
       "https://api-us01.central.sophos.com/firewall/v1/firewalls?page=2&pageSize=100",
       {{"Authorization", bearer}, {"X-Tenant-ID", "tenant-term"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerAnswer page = send("GET", c.url, c.headers);
    ASSERT_EQ(page.status, 200) << page.describe();
    // The total is matched as raw text in the body, so its digits are compared exactly as written.
    EXPECT_NE(page.body.find(R"("total":9223372036854775807)"), std::string::npos) << page.body;
    if (c.itemId.empty())
      EXPECT_NE(page.body.find(R"({"items":[])"), std::string::npos) << page.body;
    else
      EXPECT_NE(page.body.find(c.itemId), std::string::npos) << page.body;
  }

  // The login names an instance in clear; its query cursor points back to itself.
  PeerAnswer login = send("POST", "https://login.salesforce.com/services/Soap/u/51.0",
                          {{"Content-Type", "text/xml"}},
                          std::string("<env:Envelope><env:Body><n1:login><n1:username>") + sfUser +
                              "</n1:username><n1:password>" + sfPasswordEscaped + sfToken +
                              "</n1:password></n1:login></env:Body></env:Envelope>");
  EXPECT_NE(login.body.find("<serverUrl>http://acme.my.salesforce.com/services/Soap/u/51.0/"),
            std::string::npos)
      << login.body;
  // 11 is the length of "<sessionId>". The session id runs from there to the next '<'.
  auto start = login.body.find("<sessionId>") + 11;
  std::vector<std::pair<std::string, std::string>> session{
      {"Authorization", "Bearer " + login.body.substr(start, login.body.find('<', start) - start)}};
  // The login named the instance over http, but the queries go over https to the same host.
  const std::string instance = "https://acme.my.salesforce.com";
  PeerAnswer first = send(
      "GET", instance + "/services/data/v51.0/query?q=SELECT+Id+FROM+Sophos_Firewall__c", session);
  std::string next = jsonText(first.body, "nextRecordsUrl");
  ASSERT_FALSE(next.empty()) << first.body;
  PeerAnswer again = send("GET", instance + next, session);
  // The second page gives the same cursor as the first, so a client following cursors never
  // reaches an end.
  EXPECT_EQ(jsonText(again.body, "nextRecordsUrl"), next) << again.body;
}

TEST_F(SandboxHostileTest, BigBodiesAreStreamedNotHeld) {
  // 256 MiB for the oversized tenant list.
  constexpr std::size_t kBig = 256u * 1024 * 1024;
  sandbox::Scenario scenario = baseScenario();
  sandbox::Fault big = answer("api.central.sophos.com", "GET", "/partner/v1/tenants", 200, "");
  big.kind = sandbox::Fault::Kind::Oversized;
  big.bodyBytes = kBig;
  sandbox::Fault endless = answer("api.central.sophos.com", "GET", "/whoami", 200, "");
  endless.kind = sandbox::Fault::Kind::Endless;
  scenario.faults = {big, endless};
  startSandbox(std::move(scenario));

  long rssBefore = peakRssKiB();
  std::size_t received = 0;
  std::string start;
  PeerRequest request;
  request.url = "https://api.central.sophos.com/partner/v1/tenants";
  request.timeout = std::chrono::seconds(60);
  // Counts every chunk and keeps roughly the first 32 bytes to check the body's start. Returning
  // true keeps receiving.
  request.onBody = [&](const char* data, std::size_t length) {
    if (start.size() < 32)
      start.append(data, std::min<std::size_t>(length, 32));
    received += length;
    return true;
  };
  PeerAnswer whole = send(request);
  EXPECT_EQ(whole.status, 200) << whole.describe();
  EXPECT_EQ(received, kBig);
  // The oversized body begins like a real tenant page, with an items array of objects with ids.
  EXPECT_TRUE(start.starts_with(R"({"items":[{"id":")")) << start;
  // Neither side held the body: the process grew by far less than its size. ThreadSanitizer
  // maps shadow memory for every buffer the stream passes through, so it is not measured there.
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(peakRssKiB() - rssBefore, 64 * 1024);
#else
  static_cast<void>(rssBefore);
#endif

  received = 0;
  request.url = "https://api.central.sophos.com/whoami/v1";
  // Returning false once 8 MiB has come in makes the client hang up on the endless body.
  request.onBody = [&](const char*, std::size_t length) {
    received += length;
    return received < 8u * 1024 * 1024; // hang up after 8 MiB
  };
  // The result is ignored, since the hang-up ends this request without a full answer.
  send(request);
  EXPECT_GE(received, 8u * 1024 * 1024);
  // Only these two requests reach the sandbox in this test, since no token was taken, so the log
  // holds exactly them in order.
  std::vector<sandbox::RecordedRequest> log = box().requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].fault, "oversized");
  EXPECT_EQ(log[1].fault, "endless");
}

} // namespace
} // namespace e2e
