#pragma once
// A transport that counts the requests it is handed, for the run's account of what it
// asked each service.

#include <cstdint>

#include "platform/http.hpp"

namespace platform {

/// Sends through `inner` and adds one to `count` for each request, whatever its outcome
/// (the retries below it are not counted here). Both must outlive it.
class CountedTransport final : public Transport {
public:
  CountedTransport(Transport& inner, std::int64_t& count)
      : Transport(inner.stopSignal()), inner_(inner), count_(count) {}

  Task<Response> sendAsync(const Request& request, TransferLoop& loop) override {
    ++count_;
    return inner_.sendAsync(request, loop);
  }

private:
  Transport& inner_;
  std::int64_t& count_;
};

} // namespace platform
