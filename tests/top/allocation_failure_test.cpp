// Running out of memory ends the run with a fatal line, from any thread.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"
#include "support/fatal_output.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif

/// Asks for more than any allocator can give.
void allocateTooMuch() {
  std::vector<char> huge;
  huge.reserve(huge.max_size());
}

TEST(AllocationFailure, EndsTheRunWithAFatalLine) {
  if (kSanitizedAllocator)
    GTEST_SKIP() << "the sanitizers' allocators report a failed allocation themselves";
  const char* fatalLine = "^\\[FTAL\\] [0-9/: ]+ Mémoire insuffisante : le traitement s'arrête\n$";
  EXPECT_EXIT(support::withStdoutOnStderr([] {
                flb::endRunOnAllocationFailure();
                allocateTooMuch();
              }),
              testing::ExitedWithCode(1), fatalLine);
  EXPECT_EXIT(support::withStdoutOnStderr([] {
                flb::endRunOnAllocationFailure();
                std::jthread worker(allocateTooMuch);
              }),
              testing::ExitedWithCode(1), fatalLine);
}

} // namespace
