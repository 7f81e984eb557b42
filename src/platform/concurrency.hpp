#pragma once
// How many pieces of a run's work may be in flight at once.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/time.hpp"

namespace platform {

/// A limit set at start-up, halved (never below 1) each time a peer says it gets too many
/// requests (429), and grown back by one after each whole minute without a 429, up to the
/// limit set at start-up. Minutes are read from `clock`. Used by the run's one loop.
class ConcurrencyLimit {
public:
  static constexpr std::chrono::minutes kGrowBackAfter{1};

  explicit ConcurrencyLimit(int limit, SteadyClock clock = steadyNow)
      : most_(std::max(limit, 1)), clock_(std::move(clock)), lowered_(most_) {}

  /// The limit set at start-up: the most that `current` ever gives.
  int most() const { return most_; }

  /// The limit now.
  int current() const { return lowered_ == most_ ? most_ : currentAt(clock_()); }

  /// Halves the limit now and starts the minute without a 429 again: the limit this call
  /// set; nothing when it was 1 already.
  std::optional<int> halve() {
    const std::chrono::steady_clock::time_point now = clock_();
    const int before = currentAt(now);
    lowered_ = std::max(before / 2, 1);
    loweredAt_ = now;
    if (before == 1)
      return std::nullopt;
    return lowered_;
  }

private:
  /// The lowered limit, plus one for each whole minute from the last 429 to `now`.
  int currentAt(std::chrono::steady_clock::time_point now) const {
    if (lowered_ == most_)
      return most_;
    const std::int64_t minutes = (now - loweredAt_) / kGrowBackAfter;
    return static_cast<int>(std::clamp<std::int64_t>(lowered_ + minutes, lowered_, most_));
  }

  const int most_;
  const SteadyClock clock_;
  int lowered_; ///< the limit that the last 429 set (the limit set at start-up before any)
  std::chrono::steady_clock::time_point loweredAt_;
};

} // namespace platform
