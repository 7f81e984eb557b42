/*
 * Tracks how many body bytes a transport's claims hold, split between a shared pool and one
 * reserve. Claims grow into the shared pool, the first to overflow it while the reserve is free
 * takes the reserve, and others wait until a release wakes them.
 */
#include "platform/body_budget.hpp"

#include <algorithm>

namespace platform {

BodyBudget::BodyBudget(std::size_t total, std::size_t perBody)
    : sharedLimit_(total - std::min(total, perBody)) {}

std::size_t BodyBudget::held() const {
  return sharedHeld_ + (reserveHolder_ != nullptr ? reserveHolder_->held_ : 0);
}

void BodyBudget::wakeWaiting() {
  // A resumed claim may grow, or wait again, at once.
  std::vector<Claim*> woken;
  // Swapping the list out first lets a resumed claim that waits again join a fresh list, not the
  // one being walked.
  woken.swap(waiting_);
  for (Claim* claim : woken) {
    claim->waiting_ = false;
    claim->resume_();
  }
}

BodyBudget::Claim::Claim(BodyBudget& budget, std::function<void()> resume)
    : budget_(budget), resume_(std::move(resume)) {}

BodyBudget::Claim::~Claim() {
  release();
}

bool BodyBudget::Claim::grow(std::size_t bytes) {
  BodyBudget& budget = budget_;
  if (budget.reserveHolder_ != this) {
    if (bytes <= budget.sharedLimit_ - budget.sharedHeld_) {
      budget.sharedHeld_ += bytes;
    } else if (budget.reserveHolder_ == nullptr) {
      // Its bytes so far leave the shared pool: the reserve holder's bytes count only through its
      // own held_.
      budget.sharedHeld_ -= held_;
      budget.reserveHolder_ = this;
    } else {
      if (!waiting_)
        budget.waiting_.push_back(this);
      waiting_ = true;
      return false;
    }
  }
  held_ += bytes;
  if (waiting_) {
    std::erase(budget.waiting_, this);
    waiting_ = false;
  }
  return true;
}

void BodyBudget::Claim::release() {
  BodyBudget& budget = budget_;
  if (waiting_) {
    std::erase(budget.waiting_, this);
    waiting_ = false;
  }
  const bool heldReserve = budget.reserveHolder_ == this;
  if (heldReserve)
    budget.reserveHolder_ = nullptr;
  else
    budget.sharedHeld_ -= held_;
  const bool freed = heldReserve || held_ > 0;
  held_ = 0;
  if (freed)
    budget.wakeWaiting();
}

} // namespace platform
