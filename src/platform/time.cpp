/*
 * Converts between the system clock, calendar timestamps and text. Each instant is computed
 * through unixSeconds, which turns the date with daysFromCivil into whole seconds and then
 * subtracts the UTC offset. toUtc takes the other path, back through floorDiv and civilFromDays.
 * The parsers fill a Timestamp field by field with digits and check its ranges before converting
 * it, and the formatters print its fields with printf2. elapsed uses the monotonic readings that
 * now() attaches when both timestamps have one and falls back to wall-clock seconds otherwise.
 */
#include "platform/time.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

using namespace std::chrono;

const steady_clock::time_point processStart = steady_clock::now();

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the year before, so a leap day falls at the
  // end of the shifted year.
  y -= m <= 2;
  // Floor division into 400-year eras of 146097 days each, also for negative years. For example, a
  // date in January 1970 gives y = 1969, era 4, yoe 369 and doy 306, so doe is 135080 and the
  // result is 584388 + 135080 - 719468 = 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (daysFromCivil undone).
CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  // Floor division into eras, as in daysFromCivil. mp counts months from March, so a month of 2 or
  // less belongs to the next calendar year, which the (month <= 2) term adds.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; both parsers check the month before they call this.
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Seconds since the Unix epoch of the instant a timestamp names (year 1 does not fit
// in 64-bit nanoseconds, so seconds and nanoseconds stay apart).
std::int64_t unixSeconds(const Timestamp& t) {
  const std::int64_t days =
      daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  // Subtracting the offset turns local wall time into UTC: 12:00 at +02:00 becomes 10:00 UTC.
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second - t.offsetSeconds;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Rounds toward negative infinity: -1 / 86400 gives -1, not 0, so a time before 1970 falls on
  // the day before, with a non-negative second of day.
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Wall-clock nanoseconds from `from` to `to`, saturated to the 64-bit range.
std::int64_t wallClockNanos(const Timestamp& from, const Timestamp& to) {
  // One second is held back so that the nanosecond difference added below, under 1e9 in size,
  // cannot overflow.
  constexpr std::int64_t limit = INT64_MAX / 1'000'000'000 - 1;
  const std::int64_t seconds = unixSeconds(to) - unixSeconds(from);
  if (seconds > limit)
    return INT64_MAX;
  if (seconds < -limit)
    return INT64_MIN;
  return seconds * 1'000'000'000 + (to.nanosecond - from.nanosecond);
}

Timestamp fromTm(const std::tm& tm, int nanosecond) {
  Timestamp t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.nanosecond = nanosecond;
  // tm_gmtoff and tm_zone are glibc and BSD extensions of struct tm; the zone name is copied into
  // the string.
  t.offsetSeconds = static_cast<int>(tm.tm_gmtoff);
  t.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return t;
}

std::string printf2(const char* format, auto... values) {
  char buffer[96];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  // A negative result from snprintf, meaning an encoding error, gives an empty string.
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Parses exactly `count` decimal digits.
bool digits(std::string_view text, size_t at, size_t count, int& out) {
  // Fails when fewer than count bytes remain or a byte is not a digit; out may already be partly
  // written then.
  if (at + count > text.size())
    return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

} // namespace

bool Timestamp::isZero() const {
  // True when the timestamp names the same instant as a default Timestamp, nanoseconds included;
  // offsets are applied, so equal instants in different zones both count.
  return wallClockNanos(zeroTimestamp(), *this) == 0;
}

Timestamp zeroTimestamp() {
  return Timestamp{};
}

Timestamp localTime(system_clock::time_point when) {
  const auto sinceEpoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(sinceEpoch);
  auto nanos = duration_cast<nanoseconds>(sinceEpoch - secs).count();
  // duration_cast truncates toward zero, so before 1970 the remainder is negative and a second is
  // borrowed: -0.25 s becomes second -1 plus 750000000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  tzset(); // the zone follows TZ, also when it changes
  localtime_r(&tt, &tm);
  return fromTm(tm, static_cast<int>(nanos));
}

Timestamp now() {
  Timestamp t = localTime(system_clock::now());
  // Counted from processStart, which is set during static initialisation.
  t.monotonicNanos = duration_cast<nanoseconds>(steady_clock::now() - processStart).count();
  return t;
}

steady_clock::time_point steadyNow() {
  return steady_clock::now();
}

system_clock::time_point systemTime(const Timestamp& t) {
  // The nanoseconds are dropped; the result has whole-second precision.
  return system_clock::time_point(seconds(unixSeconds(t)));
}

std::optional<Timestamp> parseRfc3339(std::string_view text) {
  Timestamp t;
  // The first 19 bytes must match YYYY-MM-DDTHH:MM:SS exactly; a size of at least 20 also makes
  // text[19] safe to read.
  if (text.size() < 20 || !digits(text, 0, 4, t.year) || text[4] != '-' ||
      !digits(text, 5, 2, t.month) || text[7] != '-' || !digits(text, 8, 2, t.day) ||
      text[10] != 'T' || !digits(text, 11, 2, t.hour) || text[13] != ':' ||
      !digits(text, 14, 2, t.minute) || text[16] != ':' || !digits(text, 17, 2, t.second))
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  size_t at = 19;
  if (text[at] == '.') {
    const size_t first = ++at;
    int scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Each digit weighs a tenth of the one before it, so ".5" gives 500000000. Once scale
      // reaches 0, digits past the ninth add nothing.
      t.nanosecond += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first)
      return std::nullopt;
  }
  // Only an upper-case 'Z' as the last byte is accepted; anything else must be a +HH:MM or -HH:MM
  // offset ending the text.
  if (at + 1 == text.size() && text[at] == 'Z') {
    t.zone = "UTC";
    return t;
  }
  int hours = 0;
  int minutes = 0;
  if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') ||
      !digits(text, at + 1, 2, hours) || text[at + 3] != ':' || !digits(text, at + 4, 2, minutes) ||
      hours > 23 || minutes > 59)
    return std::nullopt;
  t.offsetSeconds = (text[at] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  // An empty zone makes formatLong repeat the numeric offset in place of a zone name.
  t.zone = "";
  return t;
}

std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Timestamp t;
  // Only the fixed 29-byte form with a GMT suffix is accepted; the weekday letters are not checked
  // against the date.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT" ||
      !digits(text, 5, 2, t.day) || !digits(text, 12, 4, t.year) || !digits(text, 17, 2, t.hour) ||
      !digits(text, 20, 2, t.minute) || !digits(text, 23, 2, t.second))
    return std::nullopt;
  const auto month = std::find(std::begin(months), std::end(months), text.substr(8, 3));
  if (month == std::end(months))
    return std::nullopt;
  t.month = static_cast<int>(month - std::begin(months)) + 1;
  // A second of 60 (a leap second) is accepted here, unlike in parseRfc3339, and unixSeconds
  // counts it as the first second of the next minute.
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 ||
      t.second > 60)
    return std::nullopt;
  return std::chrono::sys_seconds(seconds(unixSeconds(t)));
}

std::string formatLogTime(const Timestamp& t) {
  return printf2("%04d/%02d/%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
}

std::string formatPlainLogTime(const Timestamp& t) {
  return printf2("%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                 t.second);
}

std::string formatLong(const Timestamp& t) {
  std::string text =
      printf2("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    std::string fraction = printf2(".%09d", t.nanosecond);
    // Trailing zeros are trimmed: 120000000 ns prints as ".12".
    while (fraction.back() == '0')
      fraction.pop_back();
    text += fraction;
  }
  const int offset = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
  // An offset of -19800 s prints as "-0530".
  const std::string numeric =
      printf2("%c%02d%02d", t.offsetSeconds < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
  text += " " + numeric + " " + (t.zone.empty() ? numeric : t.zone);
  if (t.monotonicNanos) {
    // Monotonic seconds and nanoseconds: 3000000005 ns prints as " m=+3.000000005".
    text += printf2(" m=+%lld.%09lld", static_cast<long long>(*t.monotonicNanos / 1'000'000'000),
                    static_cast<long long>(*t.monotonicNanos % 1'000'000'000));
  }
  return text;
}

std::string formatDayFirst(const Timestamp& t) {
  return printf2("%02d-%02d-%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                 t.second);
}

nanoseconds elapsed(const Timestamp& from, const Timestamp& to) {
  const std::int64_t difference = from.monotonicNanos && to.monotonicNanos
                                      ? *to.monotonicNanos - *from.monotonicNanos
                                      : wallClockNanos(from, to);
  // A negative difference, for example from a wall clock that stepped back, is reported as zero.
  return nanoseconds(difference > 0 ? difference : 0);
}

std::string durationText(nanoseconds d) {
  // Rounds to the nearest second, with halves rounded up: 3725.5 s becomes 3726 s, printed as
  // "1h2m6s". Zero units inside the text are kept, so 3600 s prints as "1h0m0s".
  const long long total =
      d.count() / 1'000'000'000 + (d.count() % 1'000'000'000 >= 500'000'000 ? 1 : 0);
  const long long hours = total / 3600;
  const long long minutes = total % 3600 / 60;
  const long long secs = total % 60;
  if (hours > 0)
    return printf2("%lldh%lldm%llds", hours, minutes, secs);
  if (minutes > 0)
    return printf2("%lldm%llds", minutes, secs);
  return printf2("%llds", secs);
}

Timestamp toUtc(const Timestamp& t) {
  const std::int64_t seconds = unixSeconds(t);
  // Floor division keeps secondOfDay between 0 and 86399, also for instants before 1970.
  const std::int64_t days = floorDiv(seconds, 86400);
  const auto secondOfDay = static_cast<int>(seconds - days * 86400);
  const CivilDate date = civilFromDays(days);
  Timestamp utc;
  utc.year = static_cast<int>(date.year);
  utc.month = date.month;
  utc.day = date.day;
  utc.hour = secondOfDay / 3600;
  utc.minute = secondOfDay / 60 % 60;
  utc.second = secondOfDay % 60;
  // The nanoseconds carry over; the monotonic reading does not.
  utc.nanosecond = t.nanosecond;
  return utc;
}

} // namespace platform
