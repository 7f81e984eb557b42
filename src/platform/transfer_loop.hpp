#pragma once
// The loop that runs coroutines on one thread: their transfers, and their waits before
// a retry. A transport's blocking call drives one until its request's task ends.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include "platform/interruption.hpp"
#include "platform/task.hpp"

namespace platform {

/// Interleaves coroutines on the calling thread. While they wait for transfers (handed to
/// it by the libcurl transport) or for pauses, it drives every transfer in flight and
/// resumes each coroutine when its wait ends. Once `stop` is requested, every pause ends
/// at once. Used by one thread only.
class TransferLoop {
public:
  explicit TransferLoop(const StopSignal& stop);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  /// Runs `tasks` until each has ended: the blocking call of whoever is not a coroutine.
  /// Never from a coroutine that this loop runs (asserted in debug builds).
  template <class T> void runAll(std::vector<Task<T>>& tasks) {
    const Running running(*this);
    for (Task<T>& task : tasks)
      task.start();
    while (
        !std::all_of(tasks.begin(), tasks.end(), [](const Task<T>& task) { return task.done(); }))
      step();
  }

  /// Runs `task` to its end and gives its value (see `runAll`).
  template <class T> T run(Task<T> task) {
    std::vector<Task<T>> tasks;
    tasks.push_back(std::move(task));
    runAll(tasks);
    return tasks.front().take();
  }

  /// A wait of the calling coroutine: `co_await loop.pause(duration)` is true after the
  /// whole duration, false when the run was asked to stop meanwhile.
  class Pause;
  Pause pause(std::chrono::milliseconds duration);

  /// A transfer of the calling coroutine: `co_await loop.transfer(easy)` hands the libcurl
  /// easy handle `easy` (a CURL*, ready to go) to the loop and gives the CURLcode it ended
  /// with.
  class Transfer;
  Transfer transfer(void* easy);

private:
  /// Marks the loop as running its tasks; running it again from inside is a bug.
  class Running {
  public:
    explicit Running(TransferLoop& loop) : loop_(loop) {
      assert(!loop_.running_ && "a blocking call from a coroutine of the same loop");
      loop_.running_ = true;
    }
    ~Running() { loop_.running_ = false; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    TransferLoop& loop_;
  };

  struct Engine;
  /// Waits until a wait ends, and resumes the coroutines whose wait ended.
  void step();
  /// Resumes the coroutines whose transfer ended; whether there was one.
  bool resumeEndedTransfers();
  /// Resumes the coroutines whose pause ended; whether there was one.
  bool resumeEndedPauses();

  const StopSignal& stop_;
  std::unique_ptr<Engine> engine_;
  bool running_ = false;
};

/// `co_await loop.pause(wait)` as a function: the default wait of the transports that
/// wait between requests (retries, pacing), which tests replace with a recorder.
Task<bool> pauseOnLoop(TransferLoop& loop, std::chrono::milliseconds wait);

/// A coroutine's pause. Destroying it while its coroutine waits (the coroutine was
/// destroyed) takes it off the loop.
class TransferLoop::Pause {
public:
  Pause(TransferLoop& loop, std::chrono::milliseconds duration);
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting);
  bool await_resume() const noexcept { return completed_; }

private:
  friend class TransferLoop;
  TransferLoop& loop_;
  std::chrono::steady_clock::time_point end_;
  std::coroutine_handle<> waiting_;
  bool listed_ = false;
  bool completed_ = false;
};

/// A coroutine's transfer. Destroying it while its coroutine waits (the coroutine was
/// destroyed) takes the easy handle off the loop: the transfer is cancelled.
class TransferLoop::Transfer {
public:
  Transfer(TransferLoop& loop, void* easy) : loop_(loop), easy_(easy) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiting);
  int await_resume() const noexcept { return code_; }

private:
  friend class TransferLoop;
  TransferLoop& loop_;
  void* easy_;
  std::coroutine_handle<> waiting_;
  bool inFlight_ = false;
  int code_ = 0;
};

} // namespace platform
