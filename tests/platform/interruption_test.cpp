#include "platform/interruption.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Interruption : public testing::Test {
protected:
  void TearDown() override { platform::clearStopForTesting(); }
};

TEST_F(Interruption, TheFirstSignalIsRecordedAndTheSameOneAgainEndsTheProcess) {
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

TEST_F(Interruption, AStopWakesAWait) {
  EXPECT_TRUE(platform::sleepUnlessStopped(1ms));
  std::thread stopper([] {
    std::this_thread::sleep_for(50ms);
    platform::requestStop(SIGTERM);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::sleepUnlessStopped(60s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "woken, not waited out";
  stopper.join();
  EXPECT_FALSE(platform::sleepUnlessStopped(60s)) << "a stop already recorded ends a wait at once";
  EXPECT_EQ(platform::stopSignal(), SIGTERM);
}

} // namespace
