#pragma once
// A coroutine that yields one value: the unit of work that a TransferLoop interleaves on
// one thread (see transfer_loop.hpp).
//
// Parameters. A coroutine keeps its reference and view parameters as they are, not copies:
// what they refer to must outlive the task. So a task is awaited in the full expression
// that creates it (`co_await client.query(soql)`, `loop.run(logIn(...))`), or every
// argument it takes by reference or view is owned by someone who outlives it.
//
// Lifetime. Destroying a Task destroys its coroutine, even one suspended in a wait: the
// wait cancels itself (a transfer leaves the loop's multi handle, a pause the loop's
// list, a waiter of a SharedResult its list), so nothing keeps a pointer into the frame.
//
// g++ 12 may free twice a braced temporary (an initializer list, `{...}`) that is an
// argument inside a `co_await` expression: name such a value first, then pass it.

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

/// What escaped a coroutine, given to its awaiter: the program throws nothing of its own,
/// but an allocation may, and it then unwinds to the awaiter as from a plain call.
struct TaskFailure {
  std::exception_ptr escaped;
  void unhandled_exception() noexcept { escaped = std::current_exception(); }
  void rethrowEscaped() const {
    if (escaped)
      std::rethrow_exception(escaped);
  }
};

/// Where a coroutine's value waits for its awaiter.
template <class T> struct TaskResult : TaskFailure {
  std::optional<T> value;
  template <class U> void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
  T take() {
    rethrowEscaped();
    return std::move(*value);
  }
};

template <> struct TaskResult<void> : TaskFailure {
  void return_void() {}
  void take() const { rethrowEscaped(); }
};

} // namespace detail

/// A coroutine returning a T (or nothing). It starts when awaited (or when a TransferLoop
/// runs it), and resumes its awaiter when it ends. Move-only; destroying it destroys the
/// coroutine, cancelling the wait it is suspended in.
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

/// A value that one coroutine gives and others wait for, such as a renewed session that
/// several requests found expired together: `co_await shared` ends once `set` gave the
/// value (at once when it did already) and yields a copy of it. `set` resumes the waiting
/// coroutines, one after the other, before it returns. Must outlive its waiters; one used
/// by one thread only.
template <class T> class SharedResult {
public:
  SharedResult() = default;
  SharedResult(const SharedResult&) = delete;
  SharedResult& operator=(const SharedResult&) = delete;

  bool ready() const { return value_.has_value(); }

  /// Gives the value, once, and resumes every waiter.
  void set(T value) {
    value_.emplace(std::move(value));
    while (!waiters_.empty()) {
      Waiter* next = waiters_.front();
      waiters_.erase(waiters_.begin());
      next->listed = false;
      next->waiting.resume();
    }
  }

  /// The wait of one coroutine; destroyed while waiting, it leaves the list.
  class Waiter {
  public:
    explicit Waiter(SharedResult& shared) : shared_(shared) {}
    ~Waiter() {
      if (listed)
        std::erase(shared_.waiters_, this);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    bool await_ready() const noexcept { return shared_.ready(); }
    void await_suspend(std::coroutine_handle<> coroutine) {
      waiting = coroutine;
      shared_.waiters_.push_back(this);
      listed = true;
    }
    T await_resume() const { return *shared_.value_; }

  private:
    friend class SharedResult;
    SharedResult& shared_;
    std::coroutine_handle<> waiting;
    bool listed = false;
  };

  Waiter operator co_await() { return Waiter(*this); }

private:
  std::optional<T> value_;
  std::vector<Waiter*> waiters_;
};

/// A call that coroutines wait for until another one gives it: `co_await wakeup` ends at
/// the next `wakeAll`. For a wait on something that other coroutines change (a slot they
/// give back), which the waiter checks again once woken. Must outlive its waiters; used
/// by one thread only.
class Wakeup {
public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  /// Resumes, one after the other and before it returns, every coroutine that waited
  /// when it was called; one that waits again meanwhile waits for the next call.
  void wakeAll() {
    const std::uint64_t call = ++calls_;
    while (!waiters_.empty() && waiters_.front()->since_ < call) {
      Waiter* next = waiters_.front();
      waiters_.erase(waiters_.begin());
      next->listed_ = false;
      next->waiting_.resume();
    }
  }

  /// The wait of one coroutine; destroyed while waiting, it leaves the list.
  class Waiter {
  public:
    explicit Waiter(Wakeup& wakeup) : wakeup_(wakeup) {}
    ~Waiter() {
      if (listed_)
        std::erase(wakeup_.waiters_, this);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) {
      waiting_ = coroutine;
      since_ = wakeup_.calls_;
      wakeup_.waiters_.push_back(this);
      listed_ = true;
    }
    void await_resume() const noexcept {}

  private:
    friend class Wakeup;
    Wakeup& wakeup_;
    std::coroutine_handle<> waiting_;
    std::uint64_t since_ = 0; ///< the calls made before it waited
    bool listed_ = false;
  };

  Waiter operator co_await() { return Waiter(*this); }

private:
  std::uint64_t calls_ = 0;
  std::vector<Waiter*> waiters_;
};

} // namespace platform
