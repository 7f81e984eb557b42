#pragma once
// HTTP requests and responses, the transport interface every request goes through,
// and the libcurl transport that the run owns and hands to each client.

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/task.hpp"

namespace platform {

struct Header {
  std::string name;
  std::string value;
};

/// Whether a request may be sent again once it may have reached the server.
enum class Resend {
  Allowed,   ///< sending it twice does no harm: reads, updates, logins, the report
  IfNotSent, ///< only when nothing reached the server, or after a 429: a record create
};

/// One HTTP request: method, absolute URL, headers in the order set, optional body, and
/// what its sender allows a layer that retries.
struct Request {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  Resend resend = Resend::Allowed;

  /// Sets a header; setting a name again (case-insensitively) replaces its value in place.
  void setHeader(std::string_view name, std::string_view value);
  /// The value of a header, or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

/// What happened to a request: an answer (status, headers and whole body), a failure
/// before any answer (the error's text), or an answer whose body broke off while reading
/// (status, headers, the bytes read, the error). A 4xx or 5xx is an answer, not a failure.
struct Response {
  enum class Outcome { Answer, Failure, BrokenBody };
  /// How far a failed or broken-off request got: whether sending it again can help,
  /// and whether it may have reached the server.
  enum class Failure {
    None,        ///< a whole answer
    NotSent,     ///< no connection could be made: nothing reached the server
    Broken,      ///< the connection broke or fell silent after the request may have been sent
    Final,       ///< a certificate or TLS verification failure, a request that cannot be
                 ///< built: sending it again cannot help
    Interrupted, ///< stopped by SIGINT or SIGTERM
  };
  Outcome outcome = Outcome::Failure;
  long status = 0;
  std::string body;
  std::string error;
  /// The headers of the final answer, in the order received.
  std::vector<Header> headers;
  Failure failure = Failure::Final;

  bool answered() const { return outcome != Outcome::Failure; }
  bool isSuccess() const { return answered() && status >= 200 && status <= 299; }
  /// The value of a header of the answer, or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

/// The error of a request that got no answer: Interrupted when a stop signal ended it,
/// else Transport; its text is the response's.
Error unansweredError(const Response& response);

/// Whether a request can be built: an Invalid error names why not (a URL that does not
/// parse or lacks scheme or host, a method or header name that is not an HTTP token, a
/// header value holding CR, LF or NUL). `send` refuses such a request with this text.
Result<void> checkRequest(const Request& request);

class Transport;
class TransferLoop;
class HeldLines;

/// Checks `request`, then sends it: its answer whatever the status (a broken-off body
/// keeps the bytes read), or the error of a request that cannot be built (Invalid), of a
/// failure before any answer (Transport), or of a request that a stop cut (Interrupted).
Result<Response> sendChecked(Transport& transport, const Request& request);
/// `sendChecked` through `Transport::sendAsync`.
Task<Result<Response>> sendCheckedAsync(Transport& transport, const Request& request,
                                        TransferLoop& loop);

/// "Erreur pour la requete METHOD vers 'target' code de retour HTTP : status" and a line
/// feed: the run log's line for a refused request. `target` is the URL, or only its scheme
/// and host when the path is secret.
std::string refusedRequestLine(std::string_view method, std::string_view target, long status);

/// Sends requests; the one door to the network. Implementations are safe to call from
/// several threads at once, and may wrap another transport (retries, limits...).
class Transport {
public:
  virtual ~Transport() = default;
  /// Never throws: every outcome, a failure included, is in the response.
  virtual Response send(const Request& request) = 0;
  /// The same, from a coroutine run by `loop`: while the request is in flight, the loop's
  /// other coroutines go on. By default the coroutine holds the thread and calls `send`.
  virtual Task<Response> sendAsync(const Request& request, TransferLoop& loop);
};

/// Interleaves coroutines on the calling thread. While they wait for transfers (started by
/// the libcurl transport's `sendAsync`) or for pauses, it drives every transfer in flight
/// and resumes each coroutine when its wait ends. The lines that a coroutine holds (see
/// HoldLines) stay its own across its waits. Used by one thread only.
class TransferLoop {
public:
  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  /// Runs `tasks` until each has ended.
  template <class T> void runAll(std::vector<Task<T>>& tasks) {
    for (Task<T>& task : tasks)
      start([&task] { task.start(); });
    while (
        !std::all_of(tasks.begin(), tasks.end(), [](const Task<T>& task) { return task.done(); }))
      step();
  }

  /// Runs `task` to its end and gives its value.
  template <class T> T run(Task<T> task) {
    std::vector<Task<T>> tasks;
    tasks.push_back(std::move(task));
    runAll(tasks);
    return tasks.front().take();
  }

  /// A wait of the calling coroutine: `co_await loop.pause(duration)` is true after the
  /// whole duration, false when the run was asked to stop (SIGINT, SIGTERM) meanwhile.
  class Pause;
  Pause pause(std::chrono::milliseconds duration);

  /// What the libcurl transport drives; opaque to everyone else.
  struct Engine;
  Engine& engine() { return *engine_; }

private:
  void start(const std::function<void()>& run);
  /// Waits until a wait ends, and resumes the coroutines whose wait ended.
  void step();

  std::unique_ptr<Engine> engine_;
};

/// A coroutine's place in a TransferLoop while it waits: what to resume, and the lines it
/// held when it began to wait.
struct LoopWaiter {
  std::coroutine_handle<> coroutine;
  HeldLines* heldLines = nullptr;
  /// Records the coroutine and the lines the thread holds for it.
  void suspend(std::coroutine_handle<> waiting);
};

class TransferLoop::Pause {
public:
  Pause(TransferLoop& loop, std::chrono::milliseconds duration)
      : loop_(loop), duration_(duration) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting);
  bool await_resume() const noexcept { return completed; }

  LoopWaiter waiter;
  /// Set by the loop before it resumes the coroutine.
  bool completed = false;

private:
  TransferLoop& loop_;
  std::chrono::milliseconds duration_;
};

/// How long the libcurl transport waits, and how much it takes in.
struct CurlLimits {
  /// To make the connection, TLS and proxy handshakes included.
  std::chrono::seconds connect{30};
  /// Without receiving a byte once connected; the whole request has no limit.
  std::chrono::seconds idle{60};
  /// The largest body an answer may have; a larger one fails the request.
  std::size_t bodyBytes = std::size_t{256} << 20;
};

/// Redirects followed for one request at most.
inline constexpr int kMaxRedirects = 10;

/// How long a request that goes out at most once (Resend::IfNotSent) and was already sent
/// is still awaited after a stop signal: its answer says which records it made.
inline constexpr std::chrono::seconds kSentCreateGrace{10};

/// The libcurl transport: connections kept alive and reused while it lives. Server
/// certificates are verified against the system trust store, or against SSL_CERT_FILE /
/// SSL_CERT_DIR when set (read on every request). A failure's text names the method,
/// scheme and host and what failed, never the path or query. Once SIGINT or SIGTERM
/// has arrived (see interruption.hpp), no new request goes out and transfers in flight
/// are aborted: they fail as Interrupted. Only a request marked Resend::IfNotSent (a
/// record create) that was already sent is awaited, up to kSentCreateGrace after the stop.
///
/// A redirect is followed only for a GET without body, and only to the same scheme, host
/// and port; any other redirect is the answer. A body larger than `limits.bodyBytes`
/// fails the request before memory grows past it.
std::unique_ptr<Transport> makeCurlTransport(CurlLimits limits = {});

} // namespace platform
