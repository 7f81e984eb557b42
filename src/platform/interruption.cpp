#include "platform/interruption.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace platform {
namespace {

// Written from a signal handler: only a lock-free atomic is safe there.
std::atomic<int> recordedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// How often a wait looks at the flag: the handler cannot wake a waiting thread safely.
constexpr auto kWakeCheck = std::chrono::milliseconds(20);

extern "C" void onStopSignal(int signal) {
  requestStop(signal);
}

} // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void requestStop(int signal) noexcept {
  int none = 0;
  recordedSignal.compare_exchange_strong(none, signal);
}

int stopSignal() noexcept {
  return recordedSignal.load();
}

std::string signalName(int signal) {
  switch (signal) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  default:
    return "signal " + std::to_string(signal);
  }
}

bool sleepUnlessStopped(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (stopSignal() == 0) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kWakeCheck));
  }
  return false;
}

void clearStopForTesting() {
  recordedSignal = 0;
}

} // namespace platform
