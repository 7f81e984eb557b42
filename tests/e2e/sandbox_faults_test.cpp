// The sandbox's faults as a peer meets them: answers replaced for a run of matching
// requests then normal again, resets, Retry-After, a request that is never
// answered, a slow create committed although its client hung up, and Sophos Central
// tokens that expire after a number of calls.

#include <future>
#include <thread>

#include "sandbox/encoding.hpp"
#include "sandbox_peer.hpp"

namespace e2e {
namespace {

// Partner-level Sophos Central host; the tests append paths such as /whoami/v1.
constexpr const char* kGlobal = "https://api.central.sophos.com";

class SandboxFaultsTest : public SandboxPeer {
protected:
  // Client-credentials token from Sophos ID. The secret is form-escaped because it goes into a
  // urlencoded body. EXPECT is used rather than ASSERT, since gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  std::string sophosToken() {
    PeerAnswer answer =
        send("POST", "https://id.sophos.com/api/v2/oauth2/token",
             {{"Content-Type", "application/x-www-form-urlencoded"}},
             "grant_type=client_credentials&scope=token&client_id=" + scenario_.sophos.clientId +
                 "&client_secret=" + formEscape(sophosSecret));
    EXPECT_EQ(answer.status, 200) << answer.describe();
    return jsonText(answer.body, "access_token");
  }

  std::vector<std::pair<std::string, std::string>> partnerHeaders(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"X-Partner-ID", scenario_.sophos.partnerId}};
  }
};

// A 503 answer to GETs whose path starts with the given path on the Central host. nth and times
// choose which run of matching requests it replaces. Traced in the case below, nth 3 with times 2
// on the tenant list hits the 3rd and 4th requests.
sandbox::Fault fault(std::string path, int nth, int times) {
  sandbox::Fault f = answer("api.central.sophos.com", "GET", std::move(path), 503,
                            R"({"error":"serviceUnavailable"})");
  f.nth = nth;
  f.times = times;
  return f;
}

TEST_F(SandboxFaultsTest, FaultsApplyToARunOfMatchesThenTheServiceAnswers) {
  sandbox::Scenario scenario = baseScenario();
  sandbox::Fault tooMany = fault("/partner/v1/tenants", 0, 1);
  // Built through fault() and then turned into a 429 with Retry-After 2, for the first tenant list
  // request only.
  tooMany.status = 429;
  tooMany.headers = {{"Retry-After", "2"}};
  // The billing prefix also matches the longer usage path in the cases. times 2 resets the first
  // two such requests, and the third is served.
  sandbox::Fault resets = reset("api.central.sophos.com", "/partner/v1/billing");
  resets.times = 2;
  scenario.faults = {fault("/whoami", 0, 2), tooMany, resets, fault("/partner/v1/tenants", 3, 2)};
  startSandbox(std::move(scenario));
  const auto headers = partnerHeaders(sophosToken());

  struct Case {
    const char* name;
    std::string path;
    std::vector<int> statuses; ///< of successive requests; 0: reset, no answer
  };
  const Case cases[] = {
      {"503 twice, then served", "/whoami/v1", {503, 503, 200, 200}},
      {"429 once; from the 3rd match, 503 twice",
       "/partner/v1/tenants?page=1&pageSize=100",
       {429, 200, 503, 503, 200}},
      {"reset twice, then served",
       "/partner/v1/billing/usage/2024/3?accountId=tenant-usage&page=1&pageSize=100",
       {0, 0, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      PeerAnswer got = send("GET", kGlobal + c.path, headers);
      EXPECT_EQ(got.status, c.statuses[i]) << "request " << i + 1 << ": " << got.describe();
      // Only 429 answers are checked for the Retry-After header that tooMany adds.
      if (got.status == 429) {
        EXPECT_EQ(got.header("Retry-After"), "2");
      }
    }
  }
  // Reset requests are still recorded, marked with fault "reset". The third, served one carries no
  // fault.
  std::vector<sandbox::RecordedRequest> billing =
      requestsTo("api.central.sophos.com", "GET", "/partner/v1/billing");
  ASSERT_EQ(billing.size(), 3u);
  EXPECT_EQ(billing[0].fault, "reset");
  EXPECT_EQ(billing[2].fault, "");
}

TEST_F(SandboxFaultsTest, StalledRequestIsNeverAnsweredAndHoldsNothingElseUp) {
  sandbox::Scenario scenario = baseScenario();
  sandbox::Fault silent = answer("api.central.sophos.com", "GET", "/whoami", 0, "");
  silent.kind = sandbox::Fault::Kind::Stall;
  scenario.faults = {silent};
  startSandbox(std::move(scenario));
  const auto headers = partnerHeaders(sophosToken());

  PeerRequest stalled;
  stalled.url = std::string(kGlobal) + "/whoami/v1";
  stalled.headers = headers;
  // A short timeout makes the client give up on the stalled request. Status 0 means no answer
  // arrived.
  stalled.timeout = std::chrono::milliseconds(500);
  PeerAnswer timedOut = send(stalled);
  EXPECT_EQ(timedOut.status, 0) << timedOut.describe();

  // While one request waits for good, other connections are served.
  stalled.timeout = std::chrono::seconds(30);
  // A second stalled request waits in the background with a long timeout, while a request on
  // another connection must still be answered.
  auto waiting = std::async(std::launch::async, [&] { return send(stalled); });
  PeerAnswer tenants = send("GET", std::string(kGlobal) + "/partner/v1/tenants", headers);
  EXPECT_EQ(tenants.status, 200) << tenants.describe();
  // 200 ms after the tenant list was served, the stalled request still has no answer.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  // Stopping the sandbox ends the wait without an answer.
  auto stopped = std::async(std::launch::async, [&] { box().stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get().status, 0);
  std::vector<sandbox::RecordedRequest> whoami =
      requestsTo("api.central.sophos.com", "GET", "/whoami");
  // Both stalled requests are recorded, and the first shows fault "stall" with status 0.
  ASSERT_EQ(whoami.size(), 2u);
  EXPECT_EQ(whoami[0].fault, "stall");
  EXPECT_EQ(whoami[0].status, 0);
}

TEST_F(SandboxFaultsTest, ASlowCreateIsCommittedAfterItsClientHungUp) {
  // As Salesforce does: a request that has arrived is carried out, whoever still waits.
  sandbox::Scenario scenario = baseScenario();
  scenario.salesforce.consumerKey = "key";
  scenario.salesforce.consumerSecret = "secret";
  sandbox::Fault slow =
      answer("acme.my.salesforce.com", "POST", "/services/data/v51.0/composite/sobjects", 0, "");
  // The create is held 1000 ms, far longer than the client's 100 ms timeout below, so the client
  // leaves first.
  slow.kind = sandbox::Fault::Kind::Latency;
  slow.latencyMs = 1000;
  scenario.faults = {slow};
  startSandbox(std::move(scenario));
  PeerAnswer token = send("POST", "https://acme.my.salesforce.com/services/oauth2/token",
                          {{"Content-Type", "application/x-www-form-urlencoded"}},
                          "grant_type=client_credentials&client_id=key&client_secret=secret");
  PeerRequest create;
  create.method = "POST";
  create.url = "https://acme.my.salesforce.com/services/data/v51.0/composite/sobjects";
  create.headers = {{"Authorization", "Bearer " + jsonText(token.body, "access_token")},
                    {"Content-Type", "application/json"}};
  create.body = R"({"allOrNone":false,"records":[{"attributes":{"type":"Sophos_Firewall__c"},)"
                R"("ExternalID__c":"fw-1"}]})";
  create.timeout = std::chrono::milliseconds(100);
  EXPECT_EQ(send(create).status, 0) << "the client hangs up before the answer";
  // The record is written only after the latency ends, after send() has returned, so the test
  // polls for up to 10 s.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recordCount("Sophos_Firewall__c") == 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 1u);
}

TEST_F(SandboxFaultsTest, SophosTokenExpiresAfterItsCalls) {
  sandbox::Scenario scenario = baseScenario();
  // Each token serves two calls; the third call with the same token gets 401 unauthorized.
  scenario.sophos.tokenExpiresAfterCalls = 2;
  startSandbox(std::move(scenario));
  const auto first = partnerHeaders(sophosToken());
  const std::string tenants = std::string(kGlobal) + "/partner/v1/tenants";
  EXPECT_EQ(send("GET", tenants, first).status, 200);
  EXPECT_EQ(send("GET", std::string(kGlobal) + "/whoami/v1", first).status, 200);
  PeerAnswer expired = send("GET", tenants, first);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(jsonText(expired.body, "error"), "unauthorized") << expired.body;
  // A token obtained later serves its own calls; the expired one stays expired.
  EXPECT_EQ(send("GET", tenants, partnerHeaders(sophosToken())).status, 200);
  EXPECT_EQ(send("GET", tenants, first).status, 401);
}

} // namespace
} // namespace e2e
