// What monitoring reads of a run against the sandbox: the summary of a failed and of a
// stopped run, the metrics of two runs on one file, files whose folder is missing, and
// the warning of a high Salesforce API usage.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "run_fixture.hpp"
#include "sandbox/json.hpp"
#include "support/prometheus_text.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Reads the whole file; a missing file gives an empty string rather than an exception.
std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns bare file names in directory order, which is unspecified; it throws
// std::filesystem::filesystem_error if the folder does not exist.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// With kind Stall and status 0, the matching GET gets no answer, which keeps a run busy for as
// long as the test needs.
sandbox::Fault stall(std::string host, std::string path) {
  sandbox::Fault fault = answer(std::move(host), "GET", std::move(path), 0, "");
  fault.kind = sandbox::Fault::Kind::Stall;
  return fault;
}

class MonitoringTest : public E2eTest {
protected:
  // The base SetUp runs first; the monitor folder must exist before SUMMARY_FILE or METRICS_FILE
  // point into it, because a missing folder stops the start.
  void SetUp() override {
    E2eTest::SetUp();
    std::filesystem::create_directories(testPath("monitor"));
  }
  std::string summaryPath() const { return testPath("monitor/last-run.json"); }
  std::string metricsPath() const { return testPath("monitor/flb.prom"); }
  sandbox::Json summary() const {
    return sandbox::parseOrThrow(contentOf(summaryPath()), "summary");
  }
};

TEST_F(MonitoringTest, ARefusedSophosSecretWritesAFailedSummaryWithTheFatalLine) {
  startSandbox(baseScenario());

  // A refused secret fails the collection after the Salesforce steps, so the summary must still
  // carry those counts.
  const RunResult run =
      runProgram({{"SOPHOS_SECRET", "not-the-secret"}, {"SUMMARY_FILE", summaryPath()}});

  ASSERT_EQ(run.exitStatus, 1) << run.describe();
  const LogLine last = run.lines().back();
  ASSERT_EQ(last.tag, "FTAL") << run.describe();
  const sandbox::Json document = summary();
  EXPECT_EQ(document["status"], "failed");
  EXPECT_EQ(document["error"], last.message);
  EXPECT_EQ(document["error"], "Authentification refusée par Sophos Central (code HTTP 401)");
  // No tenant was collected, so the tenant list stays empty.
  EXPECT_TRUE(document["tenants"].empty());
  // The Salesforce login and the two queries came before the collection.
  EXPECT_EQ(document["requests"]["salesforce"], 3);
  EXPECT_EQ(document["requests"]["teams"], 0);
  EXPECT_EQ(document["salesforceApiUsage"]["used"], 2) << "the two queries";
  // The refused secret must appear nowhere in the written summary.
  EXPECT_EQ(contentOf(summaryPath()).find("not-the-secret"), std::string::npos);
}

TEST_F(MonitoringTest, SigtermWritesAnInterruptedSummaryAndMetricsThenExits143) {
  sandbox::Scenario scenario = baseScenario();
  // The tenant list never answers, so the run waits there until the signal arrives.
  scenario.faults = {stall("api.central.sophos.com", "/partner/v1/tenants")};
  startSandbox(std::move(scenario));
  std::chrono::steady_clock::time_point signalled;

  const RunResult run = runProgram(
      {{"SUMMARY_FILE", summaryPath()}, {"METRICS_FILE", metricsPath()}}, {}, [&](int pid) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (requestsTo("api.central.sophos.com", "GET", "/whoami").empty() &&
               std::chrono::steady_clock::now() < giveUp)
          std::this_thread::sleep_for(10ms);
        signalled = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
      });

  // From the signal to runProgram's return must take under 2 s, even though the stalled request
  // never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  // 143 is 128 plus SIGTERM's number 15, the usual exit status of a process ended by that signal.
  ASSERT_EQ(run.exitStatus, 143) << run.describe();
  EXPECT_EQ(run.lines().back().message, "Exécution interrompue par le signal SIGTERM");
  const sandbox::Json document = summary();
  EXPECT_EQ(document["status"], "interrupted");
  EXPECT_EQ(document["error"], "Exécution interrompue par le signal SIGTERM");
  const support::PrometheusText metrics = support::readPrometheusText(contentOf(metricsPath()));
  EXPECT_THAT(metrics.problems, testing::IsEmpty());
  // An interrupted run counts as a failed one in the metrics.
  EXPECT_EQ(metrics.value("fleetledgerbridge_last_run_success"), 0);
}

TEST_F(MonitoringTest, ASecondRunThatFailsKeepsTheFirstRunsLastSuccess) {
  startSandbox(baseScenario());
  const RunResult first = runProgram({{"METRICS_FILE", metricsPath()}});
  ASSERT_EQ(first.exitStatus, 0) << first.describe();
  const std::string firstText = contentOf(metricsPath());
  const support::PrometheusText firstMetrics = support::readPrometheusText(firstText);
  ASSERT_THAT(firstMetrics.problems, testing::IsEmpty()) << firstText;
  const double firstSuccess =
      firstMetrics.value("fleetledgerbridge_last_success_timestamp_seconds");
  // After a success, the success time and the run time are the same value.
  EXPECT_EQ(firstSuccess, firstMetrics.value("fleetledgerbridge_last_run_timestamp_seconds"));
  EXPECT_EQ(firstMetrics.value("fleetledgerbridge_last_run_success"), 1);
  // Two tenants and three firewalls, all created; the report once.
  EXPECT_EQ(firstMetrics.value("fleetledgerbridge_objects", R"({kind="created"})"), 5);
  EXPECT_EQ(firstMetrics.value("fleetledgerbridge_requests", R"({service="teams"})"), 1);
  std::this_thread::sleep_for(1100ms); // a later second for the second run's end

  const RunResult second =
      runProgram({{"METRICS_FILE", metricsPath()}, {"SOPHOS_SECRET", "not-the-secret"}});

  // The wrong secret makes this run fail on the same metrics file.
  ASSERT_EQ(second.exitStatus, 1) << second.describe();
  const std::string secondText = contentOf(metricsPath());
  const support::PrometheusText metrics = support::readPrometheusText(secondText);
  EXPECT_THAT(metrics.problems, testing::IsEmpty()) << secondText;
  EXPECT_EQ(metrics.value("fleetledgerbridge_last_run_success"), 0) << secondText;
  // The failed run must carry over the first run's success time instead of clearing it.
  EXPECT_EQ(metrics.value("fleetledgerbridge_last_success_timestamp_seconds"), firstSuccess);
  EXPECT_GT(metrics.value("fleetledgerbridge_last_run_timestamp_seconds"), firstSuccess);
  // Only the metrics file remains: no temporary file is left beside it, and no summary, since
  // SUMMARY_FILE is unset.
  EXPECT_THAT(filesIn(testPath("monitor")), testing::ElementsAre("flb.prom"));
}

TEST_F(MonitoringTest, AFileInAFolderThatDoesNotExistStopsTheStart) {
  startSandbox(baseScenario());
  for (const char* variable : {"SUMMARY_FILE", "METRICS_FILE"}) {
    SCOPED_TRACE(variable);
    // This folder is never created, unlike "monitor" in SetUp.
    const std::string missing = testPath("nowhere");

    const RunResult run = runProgram({{variable, missing + "/out"}});

    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    ASSERT_FALSE(run.lines().empty());
    EXPECT_EQ(run.lines().back().tag, "FTAL");
    EXPECT_EQ(run.lines().back().message,
              std::string("La variable d'environnement '") + variable +
                  "' désigne un fichier impossible à écrire : le dossier '" + missing +
                  "' n'existe pas");
  }
  // Checked once after both runs, so neither variable may lead to any request.
  EXPECT_TRUE(box().requests().empty()) << sandbox::requestsTable(box().requests(), false);
}

TEST_F(MonitoringTest, AHighSalesforceApiUsageIsWarnedOfOnce) {
  struct Case {
    std::int64_t usedBefore;
    bool warned;
  } cases[] = {{13500, true}, {1200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usedBefore);
    sandbox::Scenario scenario = baseScenario();
    scenario.salesforce.apiUsed = c.usedBefore;
    startSandbox(std::move(scenario));

    const RunResult run = runProgram({{"SUMMARY_FILE", summaryPath()}});

    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    // Each REST call counts one, as the org counts it: the last answer's count.
    const std::int64_t used =
        c.usedBefore + static_cast<std::int64_t>(
                           requestsTo("acme.my.salesforce.com", "", "/services/data/").size());
    // Compared as dumped text, so the key order "used" then "limit" matters too.
    EXPECT_EQ(summary()["salesforceApiUsage"].dump(),
              R"({"used":)" + std::to_string(used) + R"(,"limit":15000})");
    std::vector<std::string> warnings;
    // The expected warning begins with this prefix as well, since the message has a space before
    // its colon.
    for (const LogLine& line : run.lines())
      if (line.message.starts_with("Appels API Salesforce "))
        warnings.push_back(line.tag + " " + line.message);
    // ElementsAre with one element means the warning appears exactly once; a second line with this
    // prefix fails the test.
    if (c.warned)
      EXPECT_THAT(warnings,
                  testing::ElementsAre("WARN Appels API Salesforce : " + std::to_string(used) +
                                       " sur 15000 autorisés sur 24 heures "
                                       "glissantes, plus de 80 % de la limite de "
                                       "l'org"))
          << run.describe();
    else
      EXPECT_THAT(warnings, testing::IsEmpty()) << run.describe();
  }
}

} // namespace
} // namespace e2e
