#pragma once
// The run driver: one full pass from Salesforce load to the Teams report, returning how
// it ended; `main` turns that into the exit status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/concurrency.hpp"
#include "platform/http.hpp"
#include "platform/progress.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"
#include "run_details.hpp"
#include "salesforce/session.hpp"
#include "startup.hpp"
#include "tallowmarsh/client.hpp"

namespace flb {

/// The requests a run sent to each service, each counted once whatever its retries, and
/// the times a request was sent again.
struct RequestCounts {
  std::int64_t sophos = 0;
  std::int64_t salesforce = 0;
  std::int64_t teams = 0;
  std::int64_t retries = 0;
};

/// The transports of a run: each libcurl with the settings' time-out, trust store and
/// proxies, stopped by the process's stop signal, inside the retries.
struct RunTransports {
  /// Salesforce's and Teams' requests.
  std::unique_ptr<platform::Transport> main;
  /// Sophos Central's requests (the token, the global API, the tenants' regions), paced
  /// to `Settings::sophosRateLimit` (each attempt counted); a 429 halves the concurrency.
  std::unique_ptr<platform::Transport> sophos;
};

/// The transports of a run with `settings`. A 429 from Sophos Central halves
/// `sophosConcurrency`, and each retry counts in `requests.retries`; both must outlive
/// the transports.
RunTransports makeTransports(const Settings& settings,
                             platform::ConcurrencyLimit& sophosConcurrency,
                             RequestCounts& requests);

/// Where and how the settings have the run log in to Salesforce.
salesforce::Login salesforceLogin(const Settings& settings);

/// What a run does once it has matched the inventory against Salesforce.
enum class RunMode {
  Write,  ///< writes the records and posts the report
  DryRun, ///< prints the plan and the report's counts instead; writes and posts nothing
};

/// How a run ended.
enum class RunEnd {
  Completed,   ///< exit status 0
  Failed,      ///< exit status 1
  Interrupted, ///< by SIGINT or SIGTERM: exit status 128 + the signal
};

/// What the run's report counts (planned, for a dry run).
struct RunCounts {
  std::int64_t external = 0;   ///< tenants and firewalls found in Sophos Central
  std::int64_t created = 0;    ///< records created in Salesforce
  std::int64_t updated = 0;    ///< records updated in Salesforce
  std::int64_t held = 0;       ///< tenants held back from their writes (MAX_QUANTITY_DROP)
  std::int64_t kept = 0;       ///< tenants whose records name no Server record: not written
  std::int64_t orphans = 0;    ///< loaded records that nothing of Sophos Central claims
  std::int64_t duplicates = 0; ///< further records of a tenant or firewall
  std::int64_t refused = 0;    ///< tenants and firewalls whose records Salesforce refused
};

/// A failure that ends the run: the text of its line, written as the run's fatal line
/// unless the run log already wrote it as an error line (a failed Salesforce query).
struct RunFailure {
  std::string text;
  bool errorLineWritten = false;
};

/// How a run ended, as a plain value: its first failure, the signal that stopped it, and
/// its counts. The driver records what happens; `end` and `exitStatus` read the result.
/// A failure that costs only itself (a tenant that could not be collected) is recorded
/// where it is met and the run goes on: it writes and reports the rest, skips the closing
/// line, and ends on the first failure recorded.
struct RunOutcome {
  std::optional<RunFailure> firstFailure;
  int signal = 0; ///< SIGINT or SIGTERM when one stopped the run, else 0
  RunCounts counts;
  /// What monitoring reads besides: when the run started, whether it was a dry run, what
  /// it did with each tenant, firewall and stray record (empty when it ended before its
  /// plan), and the Salesforce API usage that the last answer carrying it gave.
  platform::Timestamp start;
  bool dryRun = false;
  RunDetails details;
  std::optional<tallowmarsh::ApiUsage> salesforceApiUsage;

  /// Keeps `failure` unless an earlier failure is kept: the run ends on its first one.
  void recordFailure(RunFailure failure);
  /// Records `stopSignal` as what stopped the run; the first signal recorded stays.
  void recordInterruption(int stopSignal);

  /// Interrupted once a signal stopped the run, whatever failed; else Failed when a
  /// failure is kept; else Completed.
  RunEnd end() const;
  /// 0, 1, or 128 + the signal, as `end` says.
  int exitStatus() const;
  /// The text of the line that ends the run: the interruption naming the signal, or the
  /// first failure's text; empty for a completed run.
  std::string endLineText() const;
};

/// The outcome of a run that `error` ended: interrupted when SIGINT or SIGTERM has
/// arrived (the run ends on the signal, whatever failed after it), else failed with the
/// error's text as its fatal line.
RunOutcome endedBy(const platform::Error& error);

/// Performs one run: Salesforce's and Teams' requests over `transport`, Sophos Central's
/// over `sophosTransport` with those of at most `concurrency.current()` tenants in flight
/// at once, and the run's stamps read from `clock`; counts each service's requests in
/// `requests`. Writes every line of the run but the last one of a run that did not
/// complete (`writeEndLine`); returns at the first failure, or when a signal stopped the
/// run (then no report is sent). `progress` is told how far the collection and the
/// writes got, and ended before the plan is shown and before the lines that close a run.
RunOutcome runOnce(const Settings& settings, platform::Transport& transport,
                   platform::Transport& sophosTransport, RunMode mode,
                   const platform::ConcurrencyLimit& concurrency, const platform::WallClock& clock,
                   RequestCounts& requests, platform::Progress& progress = platform::noProgress());

/// The warning line of a Salesforce API usage above 80 % of the org's daily allowance:
/// "Appels API Salesforce : N sur M ..."; none below.
void warnOfApiUsage(const std::optional<tallowmarsh::ApiUsage>& usage);

/// Writes the run's last line when it did not complete: the fatal line naming the signal
/// or holding the first failure's text; nothing when that failure's error line is written
/// already, or the run completed. As every line, only when LOG_LEVEL admits it.
void writeEndLine(const RunOutcome& outcome);

/// From here on, an allocation that fails anywhere, on any thread, ends the process with
/// the run's fatal line and status rather than an exception that nothing handles (a
/// signal, no line). The only place below `main` that ends the process.
void endRunOnAllocationFailure();

} // namespace flb
