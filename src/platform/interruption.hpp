#pragma once
// SIGINT and SIGTERM: the handlers only record the signal; transfers, waits and the run
// driver read it and stop.

#include <atomic>
#include <chrono>
#include <string>

namespace platform {

/// Where a request to stop is recorded: the process's own (`processStopSignal()`, which
/// the handlers of SIGINT and SIGTERM write), or one that a test makes and sets. The loop,
/// the transports and the retries are given the one they read.
class StopSignal {
public:
  /// Records `signal` as the one that asked to stop; the first one recorded stays.
  /// Async-signal-safe.
  void request(int signal) noexcept;
  /// The signal that asked to stop, or 0.
  int signal() const noexcept { return signal_.load(); }
  bool requested() const noexcept { return signal() != 0; }

private:
  // Written from a signal handler: only a lock-free atomic is safe there.
  std::atomic<int> signal_{0};
  static_assert(std::atomic<int>::is_always_lock_free);
};

/// The process's stop signal, the one place where the handlers record a signal.
StopSignal& processStopSignal();

/// Installs the handlers of SIGINT and SIGTERM, which record into `processStopSignal()`.
/// The same signal a second time ends the process at once, as if no handler had been
/// installed (a second Ctrl-C).
void catchStopSignals();

/// The signal recorded in `processStopSignal()`, or 0: what the run driver reads.
int stopSignal() noexcept;

/// "SIGINT", "SIGTERM", or "signal N" for another number.
std::string signalName(int signal);

/// Waits for `duration`, or less when `stop` is requested meanwhile. Returns false when a
/// stop was requested (also before the wait).
bool sleepUnlessStopped(const StopSignal& stop, std::chrono::milliseconds duration);

} // namespace platform
