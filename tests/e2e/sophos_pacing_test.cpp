// Sophos Central's rate limit: the program paces its requests to every Sophos host
// together, and only those, so that a limited Sophos Central never answers 429.

#include <algorithm>
#include <chrono>

#include "run_fixture.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

/// The most requests that arrived within one second of each other.
std::size_t busiestSecond(std::vector<Clock::time_point> arrivals) {
  std::sort(arrivals.begin(), arrivals.end());
  std::size_t most = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < arrivals.size(); ++last) {
    while (arrivals[last] - arrivals[first] >= std::chrono::seconds(1))
      ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

TEST_F(E2eTest, PacedToTheRateLimitARunGetsNo429AndTakesAboutWhatTheLimitRequires) {
  struct Case {
    int limit;           // the sandbox's requests a second
    const char* setting; // SOPHOS_RATE_LIMIT; empty: the default
  };
  for (const Case& c : {Case{10, ""}, Case{20, "20"}}) {
    SCOPED_TRACE(c.limit);
    sandbox::Scenario scenario = generatedScenario(30, 0);
    scenario.sophos.rateLimit = c.limit;
    startSandbox(std::move(scenario));
    const RunResult run =
        runProgram({{"SOPHOS_RATE_LIMIT", c.setting}, {"SOPHOS_CONCURRENCY", ""}});
    ASSERT_EQ(run.exitStatus, 0) << run.describe();

    std::vector<Clock::time_point> sophos;
    std::vector<Clock::time_point> salesforce;
    for (const sandbox::RecordedRequest& request : box().requests()) {
      if (request.host.ends_with(".sophos.com")) {
        EXPECT_NE(request.status, 429) << request.host << request.target;
        sophos.push_back(request.receivedAt);
      } else if (request.host.ends_with(".salesforce.com")) {
        salesforce.push_back(request.receivedAt);
      }
    }
    ASSERT_GT(sophos.size(), 60u) << "the token, the partner, its tenants, two lists each";
    EXPECT_LE(busiestSecond(sophos), static_cast<std::size_t>(c.limit));
    // No longer than about twice what the limit requires: n requests need (n - 1) / limit
    // whole seconds from the first to the last.
    const auto [first, last] = std::minmax_element(sophos.begin(), sophos.end());
    const auto needed =
        std::chrono::seconds((sophos.size() - 1) / static_cast<std::size_t>(c.limit));
    EXPECT_LE(*last - *first, 2 * needed) << run.describe();
    // The records are written at Salesforce's own pace.
    EXPECT_GT(busiestSecond(salesforce), static_cast<std::size_t>(c.limit));
  }
}

TEST_F(E2eTest, AnInvalidRateLimitStopsTheRunBeforeAnyRequest) {
  startSandbox(baseScenario());
  for (const char* value : {"-1", "abc", "1001", "2.5"}) {
    SCOPED_TRACE(value);
    const RunResult run = runProgram({{"SOPHOS_RATE_LIMIT", value}});
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    const std::vector<LogLine> lines = run.lines();
    ASSERT_FALSE(lines.empty()) << run.describe();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const LogLine& line) { return line.tag == "FTAL"; }),
              1)
        << run.describe();
    EXPECT_EQ(lines.back().tag, "FTAL");
    EXPECT_EQ(lines.back().message, "La variable d'environnement 'SOPHOS_RATE_LIMIT' doit être "
                                    "un nombre entier de 0 à 1000");
    EXPECT_TRUE(box().requests().empty()) << run.describe();
  }
}

} // namespace
} // namespace e2e
