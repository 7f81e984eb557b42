#pragma once
// SIGINT and SIGTERM: the handlers only record the signal; transfers, waits and the run
// driver read it and stop.

#include <chrono>
#include <string>

namespace platform {

/// Installs the handlers of SIGINT and SIGTERM. The same signal a second time ends the
/// process at once, as if no handler had been installed (a second Ctrl-C).
void catchStopSignals();

/// Records `signal` as the one that asked the run to stop; the first one recorded
/// stays. Async-signal-safe: the handler calls it, tests may too.
void requestStop(int signal) noexcept;

/// The signal that asked the run to stop, or 0.
int stopSignal() noexcept;

/// "SIGINT", "SIGTERM", or "signal N" for another number.
std::string signalName(int signal);

/// Waits for `duration`, or less when a stop is requested meanwhile. Returns false when a
/// stop was requested (also before the wait).
bool sleepUnlessStopped(std::chrono::milliseconds duration);

/// Forgets a recorded stop (tests only).
void clearStopForTesting();

} // namespace platform
