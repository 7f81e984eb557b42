/*
 * Tests the Timestamp helpers: parseRfc3339 accepts only a full date and time with a Z or ±HH:MM
 * offset and an optional fraction, and keeps the wall clock and offset as written. The formatters
 * write each value in its own zone, and localTime follows the TZ variable. now() carries a
 * monotonic reading that formatLong prints and elapsed prefers. durationText rounds to whole
 * seconds, half up.
 */
#include "platform/time.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ParsesWallClockAndOffset) {
  struct Case {
    const char* text;
    Timestamp expected;
  };
  const Case cases[] = {
      {"2024-03-05T07:09:02Z", {2024, 3, 5, 7, 9, 2, 0, 0, "UTC", {}}},
      {"2024-03-05T07:09:02.5Z", {2024, 3, 5, 7, 9, 2, 500'000'000, 0, "UTC", {}}},
      {"2024-03-05T07:09:02.123456789+02:00", {2024, 3, 5, 7, 9, 2, 123456789, 7200, "", {}}},
      {"2024-02-29T23:59:59-05:30", {2024, 2, 29, 23, 59, 59, 0, -19800, "", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseRfc3339(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(Rfc3339, RejectsOtherForms) {
  // Refused here: a date alone, no offset, a space for T, month 13, February 29 of 2023, hour 24,
  // an empty fraction, an offset without a colon, epoch seconds and trailing text.
  for (const char* text :
       {"", "2024-03-05", "2024-03-05T07:09:02", "2024-03-05 07:09:02Z", "2024-13-05T07:09:02Z",
        "2023-02-29T07:09:02Z", "2024-03-05T24:00:00Z", "2024-03-05T07:09:02.Z",
        "2024-03-05T07:09:02+0200", "1710000000", "2024-03-05T07:09:02Zjunk"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseRfc3339(text).has_value());
  }
}

TEST(TimeFormats, WriteTheValuesOwnZone) {
  // Fields in order: date, time, nanoseconds, offset in seconds, zone name, optional monotonic
  // nanoseconds.
  const Timestamp t{2024, 3, 3, 9, 5, 7, 120'000'000, 3600, "CET", {}};
  EXPECT_EQ(formatLogTime(t), "2024/03/03 09:05");
  EXPECT_EQ(formatPlainLogTime(t), "2024/03/03 09:05:07");
  EXPECT_EQ(formatDayFirst(t), "03-03-2024 09:05:07");
  // 120000000 ns is printed as .12, and an offset of 3600 s as +0100.
  EXPECT_EQ(formatLong(t), "2024-03-03 09:05:07.12 +0100 CET");
}

TEST(TimeFormats, LongFormCarriesOffsetZoneAndMonotonicReading) {
  EXPECT_EQ(formatLong(zeroTimestamp()), "0001-01-01 00:00:00 +0000 UTC");
  const Timestamp fixedOffset = *parseRfc3339("2024-03-05T07:09:02-02:30");
  // With no zone name, the offset text stands in for the zone, so -0230 appears twice.
  EXPECT_EQ(formatLong(fixedOffset), "2024-03-05 07:09:02 -0230 -0230");
  Timestamp reading{2024, 3, 5, 7, 9, 2, 0, 0, "UTC", 1'002'003'004};
  // A reading of 1002003004 ns is printed as m=+1.002003004 seconds.
  EXPECT_EQ(formatLong(reading), "2024-03-05 07:09:02 +0000 UTC m=+1.002003004");
}

TEST(TimeValues, ZeroTimestampIsTheEmptyValue) {
  EXPECT_TRUE(Timestamp{}.isZero());
  EXPECT_TRUE(parseRfc3339("0001-01-01T00:00:00Z")->isZero());
  // The zero value needs a zero offset too: the same wall clock at +01:00 is not zero.
  EXPECT_FALSE(parseRfc3339("0001-01-01T00:00:00+01:00")->isZero());
}

TEST(TimeValues, LocalTimeFollowsTz) {
  // setenv changes the whole process's environment, so TZ is saved here and restored below, or
  // unset again if it was unset.
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Europe/Paris", 1);
  // 10:00 UTC on 1 July is 12:00 in Paris summer time, at offset 7200.
  const Timestamp summer = localTime(sys_days{2024y / 7 / 1} + 10h);
  setenv("TZ", "UTC", 1);
  const Timestamp utc = localTime(sys_days{2024y / 7 / 1} + 10h);
  saved ? setenv("TZ", previous.c_str(), 1) : unsetenv("TZ");

  EXPECT_EQ(summer.hour, 12);
  EXPECT_EQ(summer.offsetSeconds, 7200);
  EXPECT_EQ(summer.zone, "CEST");
  EXPECT_EQ(utc.hour, 10);
  EXPECT_EQ(utc.zone, "UTC");
}

TEST(TimeValues, NowCarriesAMonotonicReading) {
  const Timestamp first = now();
  const Timestamp second = now();
  ASSERT_TRUE(first.monotonicNanos.has_value());
  EXPECT_GE(*second.monotonicNanos, *first.monotonicNanos);
  EXPECT_NE(formatLong(first).find(" m=+"), std::string::npos);
}

TEST(Elapsed, UsesMonotonicReadingsElseTheWallClockAndIsNeverNegative) {
  Timestamp a{2024, 3, 5, 23, 59, 50, 0, 0, "UTC", 100};
  // The two wall clocks are 10 s apart across midnight, and so are the monotonic readings
  // (10000000000 ns).
  Timestamp b{2024, 3, 6, 0, 0, 0, 0, 0, "UTC", 100 + 10'000'000'000};
  EXPECT_EQ(elapsed(a, b), seconds(10));
  b.monotonicNanos.reset();
  // With b's reading dropped, the wall clocks give the same 10 s.
  EXPECT_EQ(elapsed(a, b), seconds(10));
  const Timestamp paris = *parseRfc3339("2024-03-06T01:00:00+01:00");
  // 01:00 at +01:00 is 00:00 UTC, so offsets are applied before subtracting.
  EXPECT_EQ(elapsed(a, paris), seconds(10));
  // b to a would be -10 s; the result is clamped to zero.
  EXPECT_EQ(elapsed(b, a), nanoseconds(0));
}

TEST(DurationText, RoundsToWholeSecondsHalfUp) {
  // 59.5 s rounds up to 60 and carries into 1m0s; lower units still show as 0 once a larger one
  // appears, as 5m0s and 1h0m0s show.
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "0s"},         {milliseconds(490), "0s"},
      {milliseconds(500), "1s"},      {seconds(45), "45s"},
      {seconds(61), "1m1s"},          {seconds(90), "1m30s"},
      {seconds(300), "5m0s"},         {hours(1), "1h0m0s"},
      {seconds(3605), "1h0m5s"},      {hours(26) + minutes(3), "26h3m0s"},
      {milliseconds(59'500), "1m0s"},
  };
  for (const auto& [duration, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(durationText(duration), text);
  }
}

} // namespace
} // namespace platform
