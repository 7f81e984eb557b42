#pragma once
// The transport that sends a request again after a failure that may pass: the one
// place where every service's requests are retried.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/http.hpp"

namespace platform {

/// How the retrying transport behaves.
struct RetryPolicy {
  /// Attempts after the first; 0 sends every request once.
  int retries = 3;
  /// Waits before an attempt, on the loop the request is sent with; answers false when
  /// the run was asked to stop meanwhile, which ends the retries. By default a pause of
  /// the loop, which lets its other coroutines go on. Tests put a recorder here.
  std::function<Task<bool>(TransferLoop&, std::chrono::milliseconds)> wait = &pauseOnLoop;
  /// Told of every 429 answer, the last one included, before any wait: e.g. to lower
  /// the number of requests in flight. Empty: nobody is told.
  std::function<void(const Request&, const Response&)> onTooManyRequests;
  /// Told of every retry, once it is decided and before its wait: e.g. to count them.
  /// Empty: nobody is told.
  std::function<void(const Request&)> onRetry;
};

/// Sends through `inner`, and again, up to `policy.retries` times, while the outcome may
/// pass on a later attempt (see `isWorthRetrying`); each retry writes one warning line
/// naming the method, scheme and host, the cause and the wait, never the path or query
/// (held back with the request's `heldLines`). After the last attempt, or a stop during a
/// wait, the last outcome is returned as it came. Stops with `inner`'s stop signal.
std::unique_ptr<Transport> makeRetryingTransport(std::unique_ptr<Transport> inner,
                                                 RetryPolicy policy);

/// Whether sending `request` again may get another outcome than `response`:
/// - a failure before any answer (refused, reset, time-out), unless the certificate or TLS
///   verification failed, the request cannot be built, or the run was interrupted;
/// - a GET whose body broke off, unless its status is a refusal other than those below;
/// - the statuses 429, 502, 503 and 504.
/// A request that may not be sent twice (`Resend::IfNotSent`) is retried only when
/// nothing reached the server, or on a 429.
bool isWorthRetrying(const Request& request, const Response& response);

/// The wait before retry number `retry` (1 for the first): the answer's Retry-After
/// (seconds or an HTTP date, from `now`), at most 120 s; else 1 s, 2 s, 4 s... at most
/// 30 s, scaled by `jitter` (1 ± 0.2, drawn by the caller).
std::chrono::milliseconds retryWait(const Response& response, int retry,
                                    std::chrono::system_clock::time_point now, double jitter);

} // namespace platform
