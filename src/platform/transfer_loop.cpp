// The loop drives the transfers of its coroutines through one libcurl multi handle,
// whose connection cache they share.

#include "platform/transfer_loop.hpp"

#include <curl/curl.h>

#include <exception>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Lets the `unique_ptr` in `Engine` release the multi handle with libcurl's own cleanup call.
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

/// The longest the loop sleeps without looking at its transfers: libcurl's idle and
/// interruption checks (the transport's progress callback) run at least this often.
constexpr std::chrono::milliseconds kLongestLoopSleep{1000};

} // namespace

// `transfers` counts the easy handles added to `multi` and not yet removed. `step` relies on it to
// choose between polling libcurl and a plain sleep, so every add and remove must adjust it.
// `pauses` does not own its entries: a `Pause` takes itself off the list in its destructor.
struct TransferLoop::Engine {
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::size_t transfers = 0;
  std::vector<Pause*> pauses;
};

TransferLoop::TransferLoop(const StopSignal& stop)
    : stop_(stop), engine_(std::make_unique<Engine>()) {
  // `multi` is null when `curl_multi_init` fails, so the option is set only on a real handle; it
  // caps the connections the cache keeps open at 64.
  if (engine_->multi)
    curl_multi_setopt(engine_->multi.get(), CURLMOPT_MAXCONNECTS, 64L);
}

TransferLoop::~TransferLoop() = default;

TransferLoop::Pause TransferLoop::pause(std::chrono::milliseconds duration) {
  return Pause(*this, duration);
}

TransferLoop::Transfer TransferLoop::transfer(void* easy) {
  return Transfer(*this, easy);
}

Task<bool> pauseOnLoop(TransferLoop& loop, std::chrono::milliseconds wait) {
  co_return co_await loop.pause(wait);
}

TransferLoop::Pause::Pause(TransferLoop& loop, std::chrono::milliseconds duration)
    : loop_(loop), end_(Clock::now() + duration) {}

TransferLoop::Pause::~Pause() {
  if (listed_)
    std::erase(loop_.engine_->pauses, this);
}

// Listing the pause is enough: `resumeEndedPauses` takes it off the list once its end passes or a
// stop is requested.
void TransferLoop::Pause::await_suspend(std::coroutine_handle<> waiting) {
  waiting_ = waiting;
  loop_.engine_->pauses.push_back(this);
  listed_ = true;
}

TransferLoop::Transfer::~Transfer() {
  if (inFlight_) {
    curl_multi_remove_handle(loop_.engine_->multi.get(), easy_);
    --loop_.engine_->transfers;
  }
}

bool TransferLoop::Transfer::await_suspend(std::coroutine_handle<> waiting) {
  waiting_ = waiting;
  // Set before the handle is added, so that `resumeEndedTransfers` can find this object again from
  // the finished easy handle.
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  if (curl_multi_add_handle(loop_.engine_->multi.get(), easy_) != CURLM_OK) {
    code_ = CURLE_FAILED_INIT;
    // Returning false resumes the coroutine at once, and it gets `CURLE_FAILED_INIT`.
    return false;
  }
  inFlight_ = true;
  ++loop_.engine_->transfers;
  return true;
}

// One coroutine at a time: a resumed coroutine may start or cancel other waits.
bool TransferLoop::resumeEndedTransfers() {
  Engine& engine = *engine_;
  bool resumed = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(engine.multi.get(), &queued)) {
    if (message->msg != CURLMSG_DONE)
      continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    transfer->code_ = message->data.result;
    curl_multi_remove_handle(engine.multi.get(), message->easy_handle);
    // Cleared before resuming, so that destroying the `Transfer` afterwards neither removes the
    // handle again nor counts it down a second time.
    transfer->inFlight_ = false;
    --engine.transfers;
    transfer->waiting_.resume();
    resumed = true;
  }
  return resumed;
}

bool TransferLoop::resumeEndedPauses() {
  std::vector<Pause*>& pauses = engine_->pauses;
  bool resumed = false;
  while (true) {
    // Stop and time are read again on each pass, and the search starts over after each resume,
    // because a resumed coroutine may add or destroy pauses and so invalidate the iterator.
    const bool stopping = stop_.requested();
    const Clock::time_point now = Clock::now();
    const auto ended = std::find_if(pauses.begin(), pauses.end(), [&](const Pause* pause) {
      return stopping || pause->end_ <= now;
    });
    if (ended == pauses.end())
      return resumed;
    Pause* pause = *ended;
    pauses.erase(ended);
    pause->listed_ = false;
    // When a stop is requested, every listed pause ends on that pass and its `co_await` gives
    // false.
    pause->completed_ = !stopping;
    pause->waiting_.resume();
    resumed = true;
  }
}

void TransferLoop::step() {
  Engine& engine = *engine_;
  if (engine.transfers > 0) {
    int running = 0;
    curl_multi_perform(engine.multi.get(), &running);
  }
  const bool transfersEnded = engine.transfers > 0 && resumeEndedTransfers();
  if (resumeEndedPauses() || transfersEnded)
    return;
  // Nothing is in flight and no pause is listed, so no later step could resume anything.
  if (engine.transfers == 0 && engine.pauses.empty())
    std::terminate(); // a coroutine waits for something that is not this loop's: a bug
  Clock::time_point nextPauseEnd = Clock::now() + kLongestLoopSleep;
  for (const Pause* pause : engine.pauses)
    nextPauseEnd = std::min(nextPauseEnd, pause->end_);
  // The ceiling keeps the sleep from ending just before a pause does: a pause 250.3 ms away gives
  // 251 ms. An end already past gives 0.
  const auto sleep =
      std::max(std::chrono::milliseconds(0),
               std::chrono::ceil<std::chrono::milliseconds>(nextPauseEnd - Clock::now()));
  // With transfers in flight, libcurl waits on their sockets for at most the sleep. Without any,
  // the sleep goes through `sleepUnlessStopped`.
  if (engine.transfers > 0)
    curl_multi_poll(engine.multi.get(), nullptr, 0, static_cast<int>(sleep.count()), nullptr);
  else
    (void)sleepUnlessStopped(stop_, sleep);
}

} // namespace platform
