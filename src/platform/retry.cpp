#include "platform/retry.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <random>

#include "platform/run_log.hpp"
#include "platform/time.hpp"
#include "platform/url.hpp"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr seconds kFirstBackoff{1};
constexpr seconds kLongestBackoff{30};
constexpr seconds kLongestRetryAfter{120};
constexpr double kJitter = 0.2;

/// The statuses of a server that is busy or whose gateway failed: a later attempt may pass.
bool isPassingStatus(long status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

/// The wait until `date`: none once it is past, at most the longest Retry-After, and at
/// least 1 ms before it. Dates are compared in seconds first: in the clock's own unit,
/// nanoseconds, a year past 2262 or before 1677 does not fit.
milliseconds waitUntil(std::chrono::sys_seconds date, system_clock::time_point now) {
  const seconds ahead = date - std::chrono::floor<seconds>(now);
  if (ahead > kLongestRetryAfter)
    return kLongestRetryAfter;
  if (ahead < seconds::zero())
    return milliseconds::zero();
  return std::chrono::ceil<milliseconds>(std::max(date - now, system_clock::duration::zero()));
}

/// The wait that a Retry-After value asks for: delay-seconds or an HTTP date; nullopt for
/// anything else.
std::optional<milliseconds> retryAfter(std::string_view value, system_clock::time_point now) {
  if (!value.empty() &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t delay = 0;
    const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), delay);
    if (problem == std::errc::result_out_of_range ||
        delay > static_cast<std::uint64_t>(kLongestRetryAfter.count()))
      return kLongestRetryAfter;
    return seconds(delay);
  }
  if (const std::optional<std::chrono::sys_seconds> date = parseHttpDate(value))
    return waitUntil(*date, now);
  return std::nullopt;
}

double drawJitter() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(1 - kJitter, 1 + kJitter)(generator);
}

/// What happened to one attempt, for its debug line: the status, or the failure without
/// the "METHOD scheme://host: " that its text starts with.
std::string attemptOutcome(const Request& request, const Response& response) {
  if (response.outcome == Response::Outcome::Answer)
    return std::to_string(response.status);
  std::string_view error = response.error;
  if (const std::string origin = methodAndOrigin(request) + ": "; error.starts_with(origin))
    error.remove_prefix(origin.size());
  const std::string failure = "échec (" + std::string(error) + ")";
  if (response.outcome == Response::Outcome::BrokenBody)
    return std::to_string(response.status) + ", " + failure;
  return failure;
}

/// The debug line of an attempt: what was sent, what came of it, how long it took.
void logAttempt(const Request& request, const Response& response, int attempt, milliseconds took) {
  if (logLevel() < Level::Debug)
    return;
  logFormattedTo(request.heldLines, Level::Debug, "Requête HTTP : %s → %s (essai %d, %d ms)",
                 methodAndTarget(request), attemptOutcome(request, response), attempt,
                 took.count());
}

/// What went wrong, starting with "METHOD scheme://host": never the path or query.
std::string causeOf(const Request& request, const Response& response) {
  if (response.outcome == Response::Outcome::Answer)
    return request.method + " " + schemeAndHost(request.url) + ": code HTTP " +
           std::to_string(response.status);
  return response.error;
}

class RetryingTransport final : public Transport {
public:
  RetryingTransport(std::unique_ptr<Transport> inner, RetryPolicy policy)
      : Transport(inner->stopSignal()), inner_(std::move(inner)), policy_(std::move(policy)) {}

  Task<Response> sendAsync(const Request& request, TransferLoop& loop) override {
    Response response = co_await attempt(request, loop, 1);
    for (int retry = 1;; ++retry) {
      const std::optional<milliseconds> wait = waitBeforeRetry(request, response, retry);
      if (!wait || !co_await policy_.wait(loop, *wait))
        co_return response;
      response = co_await attempt(request, loop, retry + 1);
    }
  }

private:
  /// Attempt number `number` of `request`, with its debug line.
  Task<Response> attempt(const Request& request, TransferLoop& loop, int number) {
    const auto started = std::chrono::steady_clock::now();
    Response response = co_await inner_->sendAsync(request, loop);
    logAttempt(
        request, response, number,
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started));
    co_return response;
  }

  /// The wait before retry number `retry`, announced by a warning line; nothing when
  /// `response` is final. Tells of a 429 first.
  std::optional<milliseconds> waitBeforeRetry(const Request& request, const Response& response,
                                              int retry) const {
    if (response.answered() && response.status == 429 && policy_.onTooManyRequests)
      policy_.onTooManyRequests(request, response);
    if (retry > policy_.retries || !isWorthRetrying(request, response))
      return std::nullopt;
    const milliseconds wait = retryWait(response, retry, system_clock::now(), drawJitter());
    if (policy_.onRetry)
      policy_.onRetry(request);
    logFormattedTo(request.heldLines, Level::Warn, "Échec de %s ; nouvel essai %d/%d dans %d ms",
                   causeOf(request, response), retry, policy_.retries, wait.count());
    return wait;
  }

  std::unique_ptr<Transport> inner_;
  const RetryPolicy policy_;
};

} // namespace

bool isWorthRetrying(const Request& request, const Response& response) {
  const bool mayRepeat = request.resend == Resend::Allowed;
  if (!response.answered()) {
    return response.failure == Response::Failure::NotSent ||
           (mayRepeat && response.failure == Response::Failure::Broken);
  }
  // A 429 says the request was not served: even a create may go again.
  if (response.status == 429)
    return true;
  if (!mayRepeat)
    return false;
  if (isPassingStatus(response.status))
    return true;
  return response.outcome == Response::Outcome::BrokenBody && request.method == "GET" &&
         response.isSuccess();
}

milliseconds retryWait(const Response& response, int retry, system_clock::time_point now,
                       double jitter) {
  if (const std::optional<std::string> value = response.header("Retry-After")) {
    if (const std::optional<milliseconds> asked = retryAfter(*value, now))
      return std::min<milliseconds>(*asked, kLongestRetryAfter);
  }
  const int doublings = std::clamp(retry - 1, 0, 5); // 2^5 s is past the longest already
  const milliseconds backoff =
      std::min<milliseconds>(kFirstBackoff * (1 << doublings), kLongestBackoff);
  return milliseconds(
      static_cast<milliseconds::rep>(static_cast<double>(backoff.count()) * jitter + 0.5));
}

std::unique_ptr<Transport> makeRetryingTransport(std::unique_ptr<Transport> inner,
                                                 RetryPolicy policy) {
  return std::make_unique<RetryingTransport>(std::move(inner), std::move(policy));
}

} // namespace platform
