/*
 * Tests stop-signal handling. After catchStopSignals, the first stop signal raised is recorded
 * rather than ending the process, and a different second one leaves that record as it is. Raising
 * the first signal again does end the process. A StopSignal request also cuts short a
 * sleepUnlessStopped wait.
 */
#include "platform/interruption.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Interruption, TheFirstSignalIsRecordedAndTheSameOneAgainEndsTheProcess) {
  // EXPECT_EXIT runs the block in a child process, so the installed handlers and the final kill
  // never reach the test runner. Reaching _Exit(0) would fail the test.
  EXPECT_EXIT(
      {
        platform::catchStopSignals();
        std::raise(SIGINT);
        std::raise(SIGTERM);
        if (platform::stopSignal() == SIGINT && platform::signalName(SIGINT) == "SIGINT")
          std::raise(SIGINT);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(platform::signalName(SIGTERM), "SIGTERM");
}

TEST(Interruption, AStopWakesAWait) {
  platform::StopSignal stop;
  EXPECT_TRUE(platform::sleepUnlessStopped(stop, 1ms));
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request(SIGTERM);
  });
  const auto started = std::chrono::steady_clock::now();
  // The stopper requests a stop after 50 ms, so a return well inside the 60 s timeout shows the
  // wait was woken.
  EXPECT_FALSE(platform::sleepUnlessStopped(stop, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "woken, not waited out";
  stopper.join();
  EXPECT_FALSE(platform::sleepUnlessStopped(stop, 60s))
      << "a stop already recorded ends a wait at once";
  EXPECT_EQ(stop.signal(), SIGTERM);
}

} // namespace
