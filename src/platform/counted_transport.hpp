#pragma once
// A transport that counts the requests it is handed, for the run's account of what it
// asked each service.

#include <atomic>
#include <cstdint>

#include "platform/http.hpp"

namespace platform {

/// Sends through `inner` and adds one to `count` for each request, whatever its outcome
/// (the retries below it are not counted here). Both must outlive it; it may be used from
/// several threads at once.
class CountedTransport final : public Transport {
public:
  CountedTransport(Transport& inner, std::atomic<std::int64_t>& count)
      : inner_(inner), count_(count) {}

  Response send(const Request& request) override {
    count_.fetch_add(1, std::memory_order_relaxed);
    return inner_.send(request);
  }
  Task<Response> sendAsync(const Request& request, TransferLoop& loop) override {
    count_.fetch_add(1, std::memory_order_relaxed);
    return inner_.sendAsync(request, loop);
  }

private:
  Transport& inner_;
  std::atomic<std::int64_t>& count_;
};

} // namespace platform
