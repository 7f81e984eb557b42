// How a run ends: the outcome's status and last line, and a run driven in-process.

#include <csignal>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/run_log.hpp"
#include "run.hpp"
#include "support/scripted_transport.hpp"

namespace {

using flb::RunEnd;
using flb::RunOutcome;

// Matches the fatal tag with or without the colour escapes around it, so the check holds whether
// or not the captured stdout counts as a terminal.
const std::string kFatalTag = R"((\x1b\[41m)?\[FTAL\](\x1b\[0m)?)";
// Date and minute of a log line's stamp, sixteen characters in all: year/month/day, a space,
// hours:minutes.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2})";

/// What `writeEndLine` writes for `outcome` at `level`.
std::string endLineAt(const RunOutcome& outcome, const char* level) {
  // The level is set through a free function, so it is put back to info after the capture; without
  // that, later cases and tests would run at the level tried here.
  platform::setLogLevel(level);
  testing::internal::CaptureStdout();
  flb::writeEndLine(outcome);
  const std::string out = testing::internal::GetCapturedStdout();
  platform::setLogLevel("info");
  return out;
}

// Records each failure in the order given, then one interruption when `signal` is not 0; 0 stands
// for no signal.
RunOutcome failedOn(std::initializer_list<flb::RunFailure> failures, int signal = 0) {
  RunOutcome outcome;
  for (const flb::RunFailure& failure : failures)
    outcome.recordFailure(failure);
  if (signal != 0)
    outcome.recordInterruption(signal);
  return outcome;
}

// Exit statuses follow 128 plus the signal number, so SIGINT (2) gives 130 and SIGTERM (15) gives
// 143; a failure gives 1 and a completed run 0. A failure marked true in its second field was
// already logged, so writeEndLine adds nothing for it, unless a signal replaces its text.
TEST(RunOutcome, StatusAndLastLineFollowHowTheRunEnded) {
  RunOutcome twoSignals;
  twoSignals.recordInterruption(SIGINT);
  twoSignals.recordInterruption(SIGTERM);
  const struct Case {
    const char* name;
    RunOutcome outcome;
    RunEnd end;
    int status;
    std::string text; ///< endLineText
    bool fatalLine;   ///< whether writeEndLine writes it
  } cases[] = {
      {"completed", {}, RunEnd::Completed, 0, "", false},
      {"failed", failedOn({{"Erreur à l'authentification pour 'u'"}}), RunEnd::Failed, 1,
       "Erreur à l'authentification pour 'u'", true},
      {"failed after its error line", failedOn({{"Erreur 'q' pendant la requete : x", true}}),
       RunEnd::Failed, 1, "Erreur 'q' pendant la requete : x", false},
      {"first failure kept", failedOn({{"first"}, {"second"}}), RunEnd::Failed, 1, "first", true},
      {"interrupted by SIGTERM", failedOn({}, SIGTERM), RunEnd::Interrupted, 143,
       "Exécution interrompue par le signal SIGTERM", true},
      {"signal wins over a failure", failedOn({{"first", true}}, SIGINT), RunEnd::Interrupted, 130,
       "Exécution interrompue par le signal SIGINT", true},
      {"first signal kept", twoSignals, RunEnd::Interrupted, 130,
       "Exécution interrompue par le signal SIGINT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome.end(), c.end);
    EXPECT_EQ(c.outcome.exitStatus(), c.status);
    EXPECT_EQ(c.outcome.endLineText(), c.text);
    // Written at info, a level that lets a fatal line through; the effect of the level itself is
    // tried in the next test.
    const std::string written = endLineAt(c.outcome, "info");
    if (c.fatalLine)
      EXPECT_TRUE(
          std::regex_match(written, std::regex(kFatalTag + " " + kStamp + " " + c.text + "\n")))
          << written;
    else
      EXPECT_EQ(written, "");
  }
}

TEST(RunOutcome, FatalLineIsWrittenAsTheLogLevelAdmits) {
  const RunOutcome failed = failedOn({{"stop"}});
  // Every level from debug up to fatal lets the fatal line through; only disable silences it.
  for (const char* level : {"debug", "info", "error", "fatal"}) {
    SCOPED_TRACE(level);
    EXPECT_NE(endLineAt(failed, level), "");
  }
  // An unknown name never gets this far: start-up refuses it.
  EXPECT_EQ(endLineAt(failed, "disable"), "");
}

TEST(RunOnce, AFailedStepEndsTheRunWithItsTextAndNoFurtherRequest) {
  // The same scripted transport is passed for both transport arguments of runOnce, so its request
  // list holds every request the run sent.
  support::ScriptedTransport unreachable(support::transportFailure("Could not connect"));
  flb::Settings settings;
  settings.salesforceUrl = "https://login.salesforce.com";
  settings.salesforceApiVersion = "51.0";
  settings.salesforceLogin = tallowmarsh::PasswordLogin{"sync@example.com", "pw", "tok"};
  const platform::ConcurrencyLimit concurrency(1);
  flb::RequestCounts requests;
  // The clock passed to runOnce always returns this value.
  platform::Timestamp fixed;
  fixed.year = 2026;

  // Both streams are captured so the run prints nothing into the test output; stderr is then
  // thrown away.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const RunOutcome outcome = flb::runOnce(
      settings, unreachable, unreachable, flb::RunMode::Write, concurrency, [&] { return fixed; },
      requests);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(outcome.end(), RunEnd::Failed);
  EXPECT_EQ(outcome.exitStatus(), 1);
  EXPECT_EQ(outcome.endLineText(), "Erreur à l'authentification pour 'sync@example.com'");
  EXPECT_EQ(outcome.counts.external, 0);
  // One request, the failed login: no later step sends anything.
  EXPECT_EQ(unreachable.requests.size(), 1u) << "nothing after the failed login";
  // The run's last line is the driver's to write, after the run returned.
  EXPECT_EQ(out.find("[FTAL]"), std::string::npos) << out;
  // The start line, unlike the last line, is written by the run itself.
  EXPECT_NE(out.find("Nouvelle execution pour fleetledgerbridge"), std::string::npos) << out;
}

} // namespace
