#pragma once
// The pace of the requests to a service that serves so many a second.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/http.hpp"
#include "platform/time.hpp"

namespace platform {

/// How the paced transport behaves.
struct PacingPolicy {
  /// Requests that may start in any one second; 0: none is held back.
  int perSecond = 0;
  /// The time on which the second after an outcome is counted.
  SteadyClock clock = steadyNow;
  /// Waits on the loop the request is sent with; answers false when the run was asked to
  /// stop meanwhile. By default a pause of the loop, which lets its other coroutines go
  /// on. Tests put here a wait that moves their clock.
  std::function<Task<bool>(TransferLoop&, std::chrono::milliseconds)> wait = &pauseOnLoop;
};

/// Sends through `inner` at most `policy.perSecond` requests in any one second, as the
/// server counts them: a request holds one of `perSecond` places from when it goes out
/// until one second after its outcome, so that no second of the server's sees more,
/// however long each request takes on the way. A request without a free place waits
/// for one, in the order requests came, while the loop's other coroutines go on; a stop
/// during the wait ends it with an Interrupted failure, and nothing is sent. With
/// `perSecond` 0, `inner` itself is returned. Stops with `inner`'s stop signal.
std::unique_ptr<Transport> makePacedTransport(std::unique_ptr<Transport> inner,
                                              PacingPolicy policy);

} // namespace platform
