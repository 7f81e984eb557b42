// Runs whose peers send more than a run may hold or take longer than a run may wait:
// memory stays bounded whatever the answers announce or stream, a request that drips
// ends as a time-out, and the debug level names every request without its secrets.

#include <regex>

#include "run_fixture.hpp"

namespace e2e {
namespace {

constexpr const char* kTermHost = "api-us01.central.sophos.com";

/// `count` tenants billed by term on one host, each with its endpoint list.
void termTenants(sandbox::Scenario& scenario, int count) {
  const sandbox::ScenarioTenant model = scenario.sophos.tenants.at(1);
  scenario.sophos.tenants.clear();
  for (int i = 0; i < count; ++i) {
    sandbox::ScenarioTenant tenant = model;
    tenant.id = "tenant-term-" + std::to_string(i);
    tenant.item["id"] = tenant.id;
    tenant.firewalls.clear();
    scenario.sophos.tenants.push_back(tenant);
  }
}

TEST_F(E2eTest, LargeAnswersOfManyTenantsAtOnceStayWithinTheMemoryBound) {
  struct Case {
    const char* name;
    bool chunked;
  };
  for (const Case& c : {Case{"length announced", false}, Case{"streamed, no length", true}}) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    termTenants(scenario, 16);
    sandbox::Fault page = answer(kTermHost, "GET", "/endpoint/v1/endpoints", 200, "");
    page.kind = sandbox::Fault::Kind::Oversized;
    page.bodyBytes = std::size_t{40} << 20;
    page.chunked = c.chunked;
    scenario.faults.push_back(page);
    startSandbox(std::move(scenario));

    const RunResult run = runProgram({{"SOPHOS_CONCURRENCY", "16"}, {"HTTP_RETRIES", "0"}});

    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    const std::vector<LogLine> lines = run.lines();
    ASSERT_FALSE(lines.empty()) << run.describe();
    EXPECT_EQ(lines.back().tag, "FTAL") << run.describe();
    EXPECT_NE(lines.back().message.find("GET https://" + std::string(kTermHost) +
                                        ": réponse refusée, plus de 32 Mio"),
              std::string::npos)
        << run.describe();
    EXPECT_EQ(requestsTo(kTermHost, "GET", "/endpoint/v1/endpoints").size(), 16u);
    // The sanitizers' shadow memory and quarantine grow with every byte the job handles,
    // so the bound is the release build's.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(run.peakRssKib, 300 * 1024) << "peak RSS " << run.peakRssKib / 1024 << " MiB";
#endif
  }
}

TEST_F(E2eTest, AnAnswerThatDripsEndsTheRunAsATimeOut) {
  sandbox::Scenario scenario = baseScenario();
  sandbox::Fault drip = answer("api.central.sophos.com", "GET", "/whoami/v1", 200,
                               R"({"id":"partner-7f3a","idType":"partner","apiHosts":{}})");
  drip.kind = sandbox::Fault::Kind::Drip;
  drip.dripMs = 1000;
  scenario.faults.push_back(drip);
  startSandbox(std::move(scenario));

  const auto started = std::chrono::steady_clock::now();
  const RunResult run = runProgram({{"HTTP_TIMEOUT", "2"}, {"HTTP_RETRIES", "0"}});
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  const std::vector<LogLine> lines = run.lines();
  ASSERT_FALSE(lines.empty()) << run.describe();
  EXPECT_EQ(lines.back().tag, "FTAL") << run.describe();
  EXPECT_NE(lines.back().message.find("GET https://api.central.sophos.com: réponse non "
                                      "terminée en 20 s (10 × HTTP_TIMEOUT)"),
            std::string::npos)
      << run.describe();
  // 20 s of the limit, and a loaded machine's margin; the whole body would take 56 s.
  EXPECT_LT(took, std::chrono::seconds(45));
}

TEST_F(E2eTest, TheDebugLevelNamesEachAttemptWithoutQueryOrSecretPath) {
  sandbox::Scenario scenario = baseScenario();
  sandbox::Fault busy = answer("api.central.sophos.com", "GET", "/whoami/v1", 503, "");
  busy.times = 1;
  scenario.faults.push_back(busy);
  startSandbox(std::move(scenario));

  // runProgram fails the test on any secret of the run in the output.
  const RunResult run = runProgram({{"LOG_LEVEL", "debug"}});

  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  static const std::regex attemptLine(
      R"(Requête HTTP : (GET|POST|PATCH) (https://[a-z0-9.-]+)(/[^?# ]*)? → (\d{3}|échec \(.*\)) \(essai (\d+), \d+ ms\))");
  std::vector<std::string> attempts;
  for (const LogLine& line : run.lines()) {
    if (!line.message.starts_with("Requête HTTP : "))
      continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line.message, m, attemptLine)) << line.message;
    EXPECT_EQ(line.tag, "DBUG") << line.message;
    attempts.push_back(m[1].str() + " " + m[2].str() + m[3].str() + " " + m[4].str() + " #" +
                       m[5].str());
  }
  const std::vector<sandbox::RecordedRequest> requests = box().requests();
  EXPECT_EQ(attempts.size(), requests.size()) << run.describe();
  const auto has = [&](const std::string& attempt) {
    return std::find(attempts.begin(), attempts.end(), attempt) != attempts.end();
  };
  EXPECT_TRUE(has("GET https://api.central.sophos.com/whoami/v1 503 #1")) << run.describe();
  EXPECT_TRUE(has("GET https://api.central.sophos.com/whoami/v1 200 #2")) << run.describe();
  EXPECT_TRUE(has("POST https://acme.webhook.office.com 200 #1"))
      << "the webhook's path is secret\n"
      << run.describe();
  for (const sandbox::RecordedRequest& r : requests) {
    if (r.host == "acme.webhook.office.com")
      continue;
    const std::string sent = r.method + " https://" + r.host + r.path() + " ";
    const std::string status = std::to_string(r.status);
    EXPECT_TRUE(has(sent + status + " #1") || has(sent + status + " #2")) << sent << status;
  }
}

} // namespace
} // namespace e2e
