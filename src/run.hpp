#pragma once
// The run driver: one full pass from Salesforce load to the Teams report, and the one
// place where an error ends the process.

#include <memory>

#include "platform/concurrency.hpp"
#include "platform/http.hpp"
#include "startup.hpp"

namespace flb {

/// The transport of a run: libcurl with the settings' time-out, trust store and proxies,
/// stopped by the process's stop signal, inside the retries. A 429 from Sophos Central
/// halves `sophosConcurrency`, which must outlive the transport.
std::unique_ptr<platform::Transport> makeTransport(const Settings& settings,
                                                   platform::ConcurrencyLimit& sophosConcurrency);

/// What a run does once it has matched the inventory against Salesforce.
enum class RunMode {
  Write,  ///< writes the records and posts the report
  DryRun, ///< prints the plan and the report's counts instead; writes and posts nothing
};

/// Performs one run over `transport`, with the Sophos Central requests of at most
/// `concurrency.current()` tenants in flight at once. Returns after a complete run; a
/// failure writes the run's last line and ends the process with status 1, or 128 + the
/// signal when SIGINT or SIGTERM stopped the run (then no report is sent).
void runOnce(const Settings& settings, platform::Transport& transport, RunMode mode,
             const platform::ConcurrencyLimit& concurrency);

/// Ends the process for `error`: its text as the fatal line, exit status 1; after SIGINT
/// or SIGTERM, a fatal line naming the signal instead, exit status 128 + the signal.
[[noreturn]] void endRun(const platform::Error& error);

/// From here on, an allocation that fails anywhere, on any thread, ends the run with a
/// fatal line rather than an exception that nothing handles (a signal, no line).
void endRunOnAllocationFailure();

} // namespace flb
