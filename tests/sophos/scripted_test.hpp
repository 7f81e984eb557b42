#pragma once
// The fixture of the Sophos Central tests: a scripted transport and a fixed clock.

#include <gtest/gtest.h>

#include "platform/concurrency.hpp"
#include "platform/time.hpp"
#include "support/scripted_transport.hpp"

namespace sophostest {

/// The collection one tenant at a time: requests in the order a script lists them.
inline const platform::ConcurrencyLimit oneTenantAtATime{1};

/// A scripted transport for the code under test, and a clock fixed in March 2026.
class ScriptedTest : public testing::Test {
public:
  /// The 5th of the month, 07:09 CET.
  static platform::Timestamp clockTime(int year, int month) {
    platform::Timestamp t;
    t.year = year;
    t.month = month;
    t.day = 5;
    t.hour = 7;
    t.minute = 9;
    t.offsetSeconds = 3600;
    t.zone = "CET";
    t.monotonicNanos = 42;
    return t;
  }

protected:
  support::ScriptedTransport fake;
  platform::WallClock clock = [] { return clockTime(2026, 3); };
};

} // namespace sophostest
