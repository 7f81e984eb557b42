#pragma once
// The room that the answers' bodies of one transport share, so that the memory a run
// holds does not depend on how many transfers are in flight or on what peers send.

#include <cstddef>
#include <functional>
#include <vector>

namespace platform {

/// Room for the bodies held at once by a transport's transfers: `total` bytes in all, of
/// which one body at a time, the reserve's holder, may take up to `perBody` (no more than
/// `total`) while the others share the rest. A transfer that finds no room waits until a
/// body is released; whichever first finds no room while the reserve is free takes it, so
/// one transfer always makes progress and waiting ones never wait on each other for ever.
/// The per-body limit itself is for the caller to enforce. Used by one thread.
class BodyBudget {
public:
  BodyBudget(std::size_t total, std::size_t perBody);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  /// The bytes held by every claim.
  std::size_t held() const;

  class Claim;

private:
  void wakeWaiting();

  std::size_t sharedLimit_;
  std::size_t sharedHeld_ = 0;
  Claim* reserveHolder_ = nullptr;
  std::vector<Claim*> waiting_;
};

/// One body's share of a budget, which must outlive it. Grows with the body; released when
/// the body leaves the transfer, or when the claim is destroyed.
class BodyBudget::Claim {
public:
  /// `resume` is called once room may be free again after `grow` refused.
  Claim(BodyBudget& budget, std::function<void()> resume);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  /// Whether the body may hold `bytes` more: they are then counted. When not, the claim
  /// waits, and `resume` is called when another claim releases room.
  bool grow(std::size_t bytes);
  /// Frees the claim's bytes (and the reserve, if it held it), ends its wait, and resumes
  /// the claims that wait for room.
  void release();

  bool waiting() const { return waiting_; }
  std::size_t held() const { return held_; }

private:
  friend class BodyBudget;
  BodyBudget& budget_;
  std::function<void()> resume_;
  std::size_t held_ = 0;
  bool waiting_ = false;
};

} // namespace platform
