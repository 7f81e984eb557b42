// Retry-After values as a server or a proxy sends them: delay-seconds or an HTTP date,
// read against a clock that the input sets too.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "answering_transport.hpp"
#include "platform/retry.hpp"
#include "platform/time.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

constexpr std::size_t kClockBytes = 8;

/// A reading of the clock from 1970 to 2106, to the nanosecond, from the input's first bytes.
system_clock::time_point clockOf(const unsigned char* data) {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
  std::memcpy(&seconds, data, sizeof seconds);
  std::memcpy(&fraction, data + sizeof seconds, sizeof fraction);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(fraction % 1'000'000'000)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < kClockBytes)
    return 0;
  const system_clock::time_point now = clockOf(data);
  const std::string_view value = fuzz::textOf(data + kClockBytes, size - kClockBytes);
  platform::Response response;
  response.outcome = platform::Response::Outcome::Answer;
  response.status = 503;
  response.headers.push_back({"Retry-After", std::string(value)});
  const milliseconds wait = platform::retryWait(response, 1, now, 1.0);
  if (wait < milliseconds::zero() || wait > std::chrono::seconds(120))
    std::abort();
  if (const std::optional<std::chrono::sys_seconds> date = platform::parseHttpDate(value)) {
    // In seconds: a date past 2262 does not fit the clock's own unit. A date after the
    // current second is in the future, one up to it is past.
    const bool future = *date > std::chrono::floor<std::chrono::seconds>(now);
    if (future != (wait > milliseconds::zero()))
      std::abort();
  }
  return 0;
}
