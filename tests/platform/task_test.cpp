// What a coroutine's awaiter gets when the coroutine throws (only an allocation can).

#include <gtest/gtest.h>

#include <new>

#include "platform/interruption.hpp"
#include "platform/task.hpp"
#include "platform/transfer_loop.hpp"

namespace {

platform::Task<int> failingAllocation() {
  throw std::bad_alloc();
  co_return 0;
}

platform::Task<int> awaitingAFailure(bool& resumed) {
  const int value = co_await failingAllocation();
  resumed = true;
  co_return value;
}

TEST(Task, AnExceptionReachesTheAwaiterAndTheLoopsCallerAsFromAPlainCall) {
  const platform::StopSignal never;
  platform::TransferLoop loop(never);
  bool resumed = false;
  EXPECT_THROW((void)loop.run(awaitingAFailure(resumed)), std::bad_alloc);
  EXPECT_FALSE(resumed) << "the awaiter goes on past a failed await";
  // The loop still serves later tasks.
  EXPECT_THROW((void)loop.run(failingAllocation()), std::bad_alloc);
}

} // namespace
