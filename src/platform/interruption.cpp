#include "platform/interruption.hpp"

#include <algorithm>
#include <csignal>
#include <thread>

namespace platform {
namespace {

// How often a wait looks at the flag: the handler cannot wake a waiting thread safely.
constexpr auto kWakeCheck = std::chrono::milliseconds(20);

// Constant-initialised: ready before any handler can run.
constinit StopSignal processSignal;

extern "C" void onStopSignal(int signal) {
  processStopSignal().request(signal);
}

} // namespace

void StopSignal::request(int signal) noexcept {
  int none = 0;
  signal_.compare_exchange_strong(none, signal);
}

StopSignal& processStopSignal() {
  return processSignal;
}

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND); // an unsigned flag in a signed field
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() noexcept {
  return processStopSignal().signal();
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

bool sleepUnlessStopped(const StopSignal& stop, std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (!stop.requested()) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kWakeCheck));
  }
  return false;
}

} // namespace platform
