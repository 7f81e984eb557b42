// RFC 3339 timestamps as Sophos Central writes them, and every text the job makes of one.

#include <cstdlib>

#include "answering_transport.hpp"
#include "platform/time.hpp"
#include "salesforce/text_forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::optional<platform::Timestamp> parsed =
      platform::parseRfc3339(fuzz::textOf(data, size));
  if (!parsed)
    return 0;
  const platform::Timestamp& t = *parsed;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 60 || t.nanosecond < 0 || t.nanosecond > 999'999'999)
    std::abort();
  // The Salesforce text reads back as the same instant, in UTC (when its year still has
  // four digits).
  const platform::Timestamp utc = platform::toUtc(t);
  const std::string text = salesforce::salesforceTime(t);
  if (utc.year >= 0 && utc.year <= 9999) {
    const std::optional<platform::Timestamp> again = platform::parseRfc3339(text);
    if (!again || again->offsetSeconds != 0 || again->year != utc.year ||
        again->month != utc.month || again->day != utc.day || again->hour != utc.hour ||
        again->minute != utc.minute || again->second != utc.second)
      std::abort();
  }
  (void)platform::formatLong(t);
  (void)platform::formatDayFirst(t);
  (void)platform::elapsed(t, platform::zeroTimestamp());
  return 0;
}
