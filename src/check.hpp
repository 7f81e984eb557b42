#pragma once
// --check: what a run needs, tried without writing or posting anything, one line per
// check on standard output.

#include <string>

#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"
#include "run.hpp"
#include "startup.hpp"

namespace flb {

/// How one check came out.
enum class CheckStatus {
  Ok,
  Failed,
  NotRun, ///< it needs an earlier check that failed: not guessed
};

/// One line of the check: its status, what was checked, what was found or why it failed.
struct CheckLine {
  CheckStatus status;
  std::string what;
  std::string detail;
};

/// The line as written: the status in seven columns ("OK", "ÉCHEC", "SAUTÉ"), what was
/// checked, " : ", the detail.
std::string checkLineText(const CheckLine& line);

/// Checks, in this order, the Salesforce login (naming the flow and the instance host),
/// the reading of every field a run reads or writes on each object (and on Account the
/// field of SALESFORCE_ACCOUNT_FIELD), the default account, the Sophos Central token,
/// partner identity and first tenant page, and the form of the Teams address (never
/// posted). Writes a line for the settings that start-up accepted, then one per check;
/// a check whose need failed is written as not run. Completed when every check passed;
/// else failed, its lines standing for the end line; interrupted by a stop signal.
RunOutcome checkSetup(const Settings& settings, platform::Transport& transport,
                      const platform::WallClock& clock);

/// The check when start-up refused the settings: their failed line, then the checks that
/// need them as not run. Interrupted instead when a stop signal came.
RunOutcome checkRefusedSettings(const platform::Error& error);

} // namespace flb
