#pragma once
// Points in time as the system keeps them: wall-clock fields with their UTC offset,
// and, for readings of the clock, the zone abbreviation and a monotonic reading.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Timestamp {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offsetSeconds = 0; ///< east of UTC
  std::string zone =
      "UTC"; ///< abbreviation ("CET", "UTC"); empty for a fixed offset read from text
  /// Nanoseconds on the monotonic clock since process start, for clock readings.
  std::optional<std::int64_t> monotonicNanos;

  bool isZero() const;
  bool operator==(const Timestamp&) const = default;
};

/// Year 1, January 1, 00:00:00 UTC: the empty timestamp.
Timestamp zeroTimestamp();

/// The current local time (zone from TZ) with a monotonic reading.
Timestamp now();

/// Where a run reads the time of its stamps: `now` in the program, made once at start-up
/// and handed to what needs it; tests hand in a fixed time.
using WallClock = std::function<Timestamp()>;

/// Where the pacing of requests and the concurrency limit read the monotonic time:
/// `steadyNow` in the program; tests hand in a clock that they move.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
std::chrono::steady_clock::time_point steadyNow();

/// The local time of a Unix time, without a monotonic reading.
Timestamp localTime(std::chrono::system_clock::time_point when);

/// The instant a timestamp names, to the whole second.
std::chrono::system_clock::time_point systemTime(const Timestamp& t);

/// The same instant in UTC wall-clock fields (offset 0, zone "UTC"), without a monotonic
/// reading.
Timestamp toUtc(const Timestamp& t);

/// RFC 3339: date "T" time, optional fraction, then "Z" or ±hh:mm. nullopt otherwise.
std::optional<Timestamp> parseRfc3339(std::string_view text);

/// An HTTP date in the form servers send ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt
/// otherwise, the obsolete forms included. In whole seconds, which hold any year from 0
/// to 9999 (a time_point of the system clock's own unit ends in 2262).
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

/// "YYYY/MM/DD HH:MM", the levelled log's layout.
std::string formatLogTime(const Timestamp& t);
/// "YYYY/MM/DD HH:MM:SS", the plain log's layout.
std::string formatPlainLogTime(const Timestamp& t);
/// "YYYY-MM-DD HH:MM:SS[.fraction] +hhmm ZONE[ m=+S.nnnnnnnnn]", the long form.
std::string formatLong(const Timestamp& t);
/// "DD-MM-YYYY HH:MM:SS" in the value's own zone.
std::string formatDayFirst(const Timestamp& t);

/// Time from `from` to `to`: on the monotonic clock when both carry a reading,
/// else on the wall clock; never negative.
std::chrono::nanoseconds elapsed(const Timestamp& from, const Timestamp& to);

/// "0s", "45s", "1m30s", "1h0m5s": rounded to whole seconds, half a second up.
std::string durationText(std::chrono::nanoseconds d);

} // namespace platform
