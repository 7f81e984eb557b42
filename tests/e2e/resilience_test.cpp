// Runs that meet passing failures: they wait, send again and complete; they give up
// after the last attempt as a run without retries would; a record create is never sent
// twice once it may have arrived; SIGINT and SIGTERM stop a run at once.

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "run_fixture.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInstance = "acme.my.salesforce.com";
constexpr const char* kSophosGlobal = "api.central.sophos.com";
constexpr const char* kTenantList = "/partner/v1/tenants";
constexpr const char* kSubscriptionCreate =
    "/services/data/v51.0/sobjects/Cybersecurity_Software__c";
constexpr const char* kSoftwareQuery =
    "/services/data/v51.0/query?q=SELECT+Name%2C+Id%2C+"
    "ExternalId__c%2C+Compte__c%2C+Categorie__c%2C+Quantite__c+FROM+"
    "Cybersecurity_Software__c";

/// A fault for `times` matching requests from the first one (0: every one).
sandbox::Fault times(sandbox::Fault fault, int count) {
  fault.times = count;
  return fault;
}

sandbox::Fault status(std::string host, std::string method, std::string path, int code,
                      std::string retryAfter = "") {
  sandbox::Fault fault =
      answer(std::move(host), std::move(method), std::move(path), code, R"({"error":"busy"})");
  if (!retryAfter.empty())
    fault.headers = {{"Retry-After", retryAfter}};
  return fault;
}

sandbox::Fault stall(std::string host, std::string path) {
  sandbox::Fault fault = answer(std::move(host), "GET", std::move(path), 0, "");
  fault.kind = sandbox::Fault::Kind::Stall;
  return fault;
}

std::vector<std::string> messagesTagged(const RunResult& run, const std::string& tag) {
  std::vector<std::string> messages;
  for (const LogLine& line : run.lines())
    if (line.tag == tag)
      messages.push_back(line.message);
  return messages;
}

class ResilienceTest : public E2eTest {
protected:
  std::size_t count(const std::string& host, const std::string& method,
                    const std::string& prefix) const {
    return requestsTo(host, method, prefix).size();
  }
  /// `count`, once it reaches `expected` or after a few seconds: the sandbox logs a
  /// stalled request only when it sees that the client hung up.
  std::size_t countOnceLogged(const std::string& host, const std::string& method,
                              const std::string& prefix, std::size_t expected) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count(host, method, prefix) < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return count(host, method, prefix);
  }
  bool reported() const { return !requestsTo("acme.webhook.office.com").empty(); }
  /// The run ended on the refused create, without a retry and without a report.
  void expectEndedOnTheRefusedCreate(const RunResult& run) const {
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    ASSERT_FALSE(run.lines().empty()) << run.describe();
    EXPECT_EQ(run.lines().back().message,
              "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶")
        << run.describe();
    EXPECT_TRUE(messagesTagged(run, "WARN").empty()) << run.describe();
    EXPECT_FALSE(reported());
  }
  bool wroteToSalesforce() const {
    return count(kInstance, "POST", "") + count(kInstance, "PATCH", "") > 0;
  }
};

TEST_F(ResilienceTest, PassingFailuresAreRetriedAndTheRunCompletes) {
  struct Case {
    const char* name;
    std::vector<sandbox::Fault> faults;
    std::map<std::string, std::string> settings;
    std::vector<std::string> warnings; ///< regular expressions, one per [WARN] line
    std::string faultedHost, faultedMethod, faultedPath;
    std::size_t faultedRequests; ///< requests to the faulted path, retries included
  };
  const std::string wait = R"( ; nouvel essai \d/3 dans \d+ ms)";
  const Case cases[] = {
      {"503 twice on the tenant list",
       {times(status(kSophosGlobal, "GET", kTenantList, 503, "0"), 2)},
       {},
       {"Échec de GET https://api.central.sophos.com: code HTTP 503 ; nouvel essai 1/3 dans 0 ms",
        "Échec de GET https://api.central.sophos.com: code HTTP 503 ; nouvel essai 2/3 dans 0 ms"},
       kSophosGlobal,
       "GET",
       kTenantList,
       3},
      {"a reset of a Salesforce query",
       {times(reset(kInstance, kSoftwareQuery), 1)},
       {},
       {"Échec de GET https://acme.my.salesforce.com: .*" + wait},
       kInstance,
       "GET",
       kSoftwareQuery,
       2},
      {"an answer that never comes, with HTTP_TIMEOUT=1",
       {times(stall(kSophosGlobal, "/whoami"), 1)},
       {{"HTTP_TIMEOUT", "1"}},
       {"Échec de GET https://api.central.sophos.com: aucun octet reçu en 1 s \\(HTTP_TIMEOUT\\)" +
        wait},
       kSophosGlobal,
       "GET",
       "/whoami",
       2},
      {"a 429 on a record create: sent again, one record made",
       {times(status(kInstance, "POST", kSubscriptionCreate, 429, "1"), 1)},
       {},
       {"Échec de POST https://acme.my.salesforce.com: code HTTP 429 ; nouvel essai 1/3 dans "
        "1000 ms"},
       kInstance,
       "POST",
       kSubscriptionCreate,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.faults = c.faults;
    startSandbox(std::move(scenario));
    const RunResult run = runProgram(c.settings);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    const std::vector<std::string> warnings = messagesTagged(run, "WARN");
    ASSERT_EQ(warnings.size(), c.warnings.size()) << run.describe();
    for (std::size_t i = 0; i < warnings.size(); ++i)
      EXPECT_TRUE(std::regex_match(warnings[i], std::regex(c.warnings[i]))) << warnings[i];
    EXPECT_EQ(count(c.faultedHost, c.faultedMethod, c.faultedPath), c.faultedRequests);
    EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
    EXPECT_EQ(recordCount("Sophos_Firewall__c"), 3u);
    EXPECT_TRUE(reported());
  }
}

TEST_F(ResilienceTest, TheWaitIsWhatRetryAfterAsks) {
  sandbox::Scenario scenario = baseScenario();
  scenario.faults = {times(status("acme.webhook.office.com", "POST", "/", 503, "1"), 1)};
  startSandbox(std::move(scenario));
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> reports;
  box().onRequest([&](const sandbox::RecordedRequest& r) {
    if (r.host == "acme.webhook.office.com") {
      const std::lock_guard lock(mutex);
      reports.push_back(std::chrono::steady_clock::now());
    }
  });
  const RunResult run = runProgram();
  box().onRequest({});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  const std::lock_guard lock(mutex);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_GE(reports[1] - reports[0], 1s);
  EXPECT_EQ(messagesTagged(run, "WARN"),
            std::vector<std::string>{"Échec de POST https://acme.webhook.office.com: code HTTP "
                                     "503 ; nouvel essai 1/3 dans 1000 ms"});
}

TEST_F(ResilienceTest, AnExpiredSophosTokenIsRenewed) {
  sandbox::Scenario scenario = baseScenario();
  scenario.sophos.tokenExpiresAfterCalls = 2;
  startSandbox(std::move(scenario));
  const RunResult run = runProgram();
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  const std::size_t tokens = count("id.sophos.com", "POST", "/api/v2/oauth2/token");
  EXPECT_GE(tokens, 3u) << "the base inventory takes six calls";
  EXPECT_EQ(messagesTagged(run, "INFO").size(), tokens - 1 + 3) << run.describe();
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 3u);
  EXPECT_TRUE(reported());
}

TEST_F(ResilienceTest, AfterTheLastAttemptTheRunEndsAsWithoutRetries) {
  struct Case {
    const char* name;
    sandbox::Fault fault;
    std::map<std::string, std::string> settings;
    std::string fatal;
    std::string faultedHost, faultedMethod, faultedPath;
    std::size_t attempts;
  };
  const Case cases[] = {
      {"a refused Sophos page, before any write",
       status(kSophosGlobal, "GET", kTenantList, 503, "0"),
       {{"HTTP_RETRIES", "2"}},
       "Réponse refusée par Sophos Central pour "
       "'https://api.central.sophos.com/partner/v1/tenants?page=1&pageSize=100&pageTotal=true' "
       ": code HTTP 503",
       kSophosGlobal,
       "GET",
       kTenantList,
       3},
      {"a Salesforce login reset every time",
       reset("login.salesforce.com", "/services/Soap/u/"),
       {{"HTTP_RETRIES", "1"}},
       "Erreur à l'authentification pour 'integration@acme.example'",
       "login.salesforce.com",
       "POST",
       "/services/Soap/u/",
       2},
      {"a silent server with HTTP_TIMEOUT=2: ended in seconds, naming the host",
       stall(kSophosGlobal, kTenantList),
       {{"HTTP_TIMEOUT", "2"}, {"HTTP_RETRIES", "0"}},
       "GET https://api.central.sophos.com: aucun octet reçu en 2 s (HTTP_TIMEOUT)",
       kSophosGlobal,
       "GET",
       kTenantList,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.faults = {c.fault};
    startSandbox(std::move(scenario));
    const RunResult run = runProgram(c.settings);
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    ASSERT_FALSE(run.lines().empty()) << run.describe();
    EXPECT_EQ(run.lines().back().tag, "FTAL") << run.describe();
    EXPECT_EQ(run.lines().back().message, c.fatal) << run.describe();
    EXPECT_EQ(messagesTagged(run, "WARN").size(), c.attempts - 1) << run.describe();
    EXPECT_EQ(countOnceLogged(c.faultedHost, c.faultedMethod, c.faultedPath, c.attempts),
              c.attempts);
    EXPECT_FALSE(wroteToSalesforce());
    EXPECT_FALSE(reported());
  }
}

TEST_F(ResilienceTest, ARecordCreateThatMayHaveArrivedIsNeverSentAgain) {
  struct Case {
    const char* name;
    sandbox::Fault fault;
  };
  const Case cases[] = {
      {"reset", times(reset(kInstance, kSubscriptionCreate), 1)},
      {"503", times(status(kInstance, "POST", kSubscriptionCreate, 503, "0"), 1)},
      {"502", times(status(kInstance, "POST", kSubscriptionCreate, 502), 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.faults = {c.fault};
    startSandbox(std::move(scenario));
    const RunResult run = runProgram();
    expectEndedOnTheRefusedCreate(run);
    // The Workstation create failed and was not repeated; the Server create went through.
    EXPECT_EQ(count(kInstance, "POST", kSubscriptionCreate), 2u);
    EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 1u);
  }
}

TEST_F(ResilienceTest, ABatchOfCreatesThatMayHaveArrivedIsNeverSentAgain) {
  const std::string collections = "/services/data/v51.0/composite/sobjects";
  struct Case {
    const char* name;
    sandbox::Fault fault;
  };
  const Case cases[] = {
      {"reset", times(reset(kInstance, collections), 1)},
      {"503", times(status(kInstance, "POST", collections, 503, "0"), 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.faults = {c.fault};
    startSandbox(std::move(scenario));
    const RunResult run = runProgram({{"SALESFORCE_BATCH_SIZE", "200"}});
    expectEndedOnTheRefusedCreate(run);
    EXPECT_EQ(count(kInstance, "POST", collections), 1u);
    EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 0u);
  }
}

TEST_F(ResilienceTest, SigintOrSigtermStopsTheRunAtOnceWithoutAReport) {
  const struct {
    int signal;
    const char* name;
    int exitStatus;
  } cases[] = {{SIGTERM, "SIGTERM", 143}, {SIGINT, "SIGINT", 130}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.faults = {stall(kSophosGlobal, kTenantList)};
    startSandbox(std::move(scenario));
    std::chrono::steady_clock::time_point signalled;
    const RunResult run = runProgram({}, {}, [&](int pid) {
      // Once the partner identity is answered, the run waits on the stalled tenant list.
      const auto giveUp = std::chrono::steady_clock::now() + 30s;
      while (count(kSophosGlobal, "GET", "/whoami") == 0 &&
             std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
      signalled = std::chrono::steady_clock::now();
      kill(pid, c.signal);
    });
    const auto stoppedAfter = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.describe();
    EXPECT_EQ(
        messagesTagged(run, "FTAL"),
        std::vector<std::string>{std::string("Exécution interrompue par le signal ") + c.name})
        << run.describe();
    EXPECT_EQ(run.lines().back().tag, "FTAL") << run.describe();
    EXPECT_LT(stoppedAfter, 10s) << "the stalled request is abandoned, not waited out";
    EXPECT_FALSE(reported());
  }
}

} // namespace
} // namespace e2e
