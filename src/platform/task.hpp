#pragma once
// A coroutine that yields one value: the unit of work that a TransferLoop interleaves on
// one thread (see http.hpp).

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace platform {

namespace detail {

/// Where a coroutine's value waits for its awaiter.
template <class T> struct TaskResult {
  std::optional<T> value;
  template <class U> void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
  T take() { return std::move(*value); }
};

template <> struct TaskResult<void> {
  void return_void() {}
  void take() {}
};

} // namespace detail

/// A coroutine returning a T (or nothing). It starts when awaited (or when a TransferLoop
/// runs it), and resumes its awaiter when it ends. Move-only; destroying it destroys the
/// coroutine.
template <class T> class [[nodiscard]] Task {
public:
  struct promise_type : detail::TaskResult<T> {
    /// The coroutine that waits for this one to end; none while it runs inline.
    std::coroutine_handle<> awaiter;

    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct ResumeAwaiter {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept {
          const std::coroutine_handle<> waiting = done.promise().awaiter;
          return waiting ? waiting : std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      return ResumeAwaiter{};
    }
    // The program uses no exceptions; one escaping a coroutine is a bug.
    void unhandled_exception() noexcept { std::terminate(); }
  };

  Task(Task&& other) noexcept
      : coroutine_(std::exchange(other.coroutine_, {})), started_(other.started_) {}
  Task& operator=(Task&& other) noexcept {
    std::swap(coroutine_, other.coroutine_);
    std::swap(started_, other.started_);
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (coroutine_)
      coroutine_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  /// Runs the coroutine up to its first wait: one that ends without waiting lets the
  /// awaiter go on at once, on the same stack frame, so that a loop of such awaits never
  /// deepens the stack.
  bool await_suspend(std::coroutine_handle<> awaiter) {
    start();
    if (coroutine_.done())
      return false;
    coroutine_.promise().awaiter = awaiter;
    return true;
  }
  T await_resume() { return coroutine_.promise().take(); }

  /// Runs the coroutine up to its first wait, when it was not started yet.
  void start() {
    if (!started_) {
      started_ = true;
      coroutine_.resume();
    }
  }
  bool done() const { return coroutine_.done(); }
  /// The value of a finished task.
  T take() { return coroutine_.promise().take(); }

private:
  explicit Task(std::coroutine_handle<promise_type> coroutine) : coroutine_(coroutine) {}

  std::coroutine_handle<promise_type> coroutine_;
  bool started_ = false;
};

} // namespace platform
