#pragma once
// How many pieces of a run's work may be in flight at once.

#include <algorithm>
#include <atomic>
#include <optional>

namespace platform {

/// A limit set at start-up and halved for the rest of the run each time a peer says it
/// gets too many requests (429), never below 1. Safe to use from several threads.
class ConcurrencyLimit {
public:
  explicit ConcurrencyLimit(int limit) : limit_(std::max(limit, 1)) {}

  int current() const { return limit_.load(); }

  /// The limit this call set; nothing when it was 1 already.
  std::optional<int> halve() {
    int now = limit_.load();
    while (now > 1) {
      if (limit_.compare_exchange_weak(now, now / 2))
        return now / 2;
    }
    return std::nullopt;
  }

private:
  std::atomic<int> limit_;
};

} // namespace platform
