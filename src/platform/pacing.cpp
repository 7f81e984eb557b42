#include "platform/pacing.hpp"

#include <deque>

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

/// How long a place stays taken once its request's outcome came.
constexpr std::chrono::seconds kWindow{1};

class PacedTransport final : public Transport {
public:
  PacedTransport(std::unique_ptr<Transport> inner, PacingPolicy policy)
      : Transport(inner->stopSignal()), inner_(std::move(inner)), policy_(std::move(policy)),
        freePlaces_(static_cast<std::size_t>(policy_.perSecond), steady_clock::time_point::min()) {}

  Task<Response> sendAsync(const Request& request, TransferLoop& loop) override {
    if (!co_await takePlace(loop))
      co_return interruptedResponse(request, stopSignal());
    Response response = co_await inner_->sendAsync(request, loop);
    givePlaceBack();
    co_return response;
  }

private:
  /// Takes the place free the soonest, waiting for one when all are taken, then waits
  /// until it is free; false, with the place given back, when a stop came first.
  Task<bool> takePlace(TransferLoop& loop) {
    while (freePlaces_.empty())
      co_await placeGivenBack_;
    const steady_clock::time_point freeFrom = freePlaces_.front();
    freePlaces_.pop_front();
    const steady_clock::time_point now = policy_.clock();
    if (freeFrom <= now ||
        co_await policy_.wait(loop, std::chrono::ceil<milliseconds>(freeFrom - now)))
      co_return true;
    freePlaces_.push_front(freeFrom);
    placeGivenBack_.wakeAll();
    co_return false;
  }

  /// The place of a request whose outcome came is free a second later.
  void givePlaceBack() {
    freePlaces_.push_back(policy_.clock() + kWindow);
    placeGivenBack_.wakeAll();
  }

  std::unique_ptr<Transport> inner_;
  const PacingPolicy policy_;
  /// The places not taken, each with when it is free, the soonest first: a place given
  /// back is free later than any given back before it.
  std::deque<steady_clock::time_point> freePlaces_;
  Wakeup placeGivenBack_;
};

} // namespace

std::unique_ptr<Transport> makePacedTransport(std::unique_ptr<Transport> inner,
                                              PacingPolicy policy) {
  if (policy.perSecond <= 0)
    return inner;
  return std::make_unique<PacedTransport>(std::move(inner), std::move(policy));
}

} // namespace platform
