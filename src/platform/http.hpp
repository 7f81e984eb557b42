#pragma once
// HTTP requests and responses, their checks, and the transport interface every request
// goes through (the libcurl one is in curl_transport.hpp).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/task.hpp"
#include "platform/transfer_loop.hpp"

namespace platform {

class HeldLines;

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
  /// Where the lines written about this request (a retry's warning) are held back; null:
  /// the run log's channels.
  HeldLines* heldLines = nullptr;
  /// The path and query are secrets (a webhook's address): lines about the request show
  /// its scheme and host only.
  bool secretPath = false;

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

/// The failure of a request that `stop` ended before it went out: "METHOD scheme://host:
/// interrompu par SIGTERM".
Response interruptedResponse(const Request& request, const StopSignal& stop);

/// Whether a request can be built: an Invalid error names why not (a URL that does not
/// parse or lacks scheme or host, a method or header name that is not an HTTP token, a
/// header value holding CR, LF or NUL). `send` refuses such a request with this text.
Result<void> checkRequest(const Request& request);

/// "METHOD scheme://host": how every error text about a request begins, never with the
/// path or query.
std::string methodAndOrigin(const Request& request);

/// "METHOD scheme://host/path" for the run log's debug lines: never the query, and only
/// scheme and host when the path is secret (`Request::secretPath`).
std::string methodAndTarget(const Request& request);

class Transport;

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

/// Sends requests; the one door to the network. A transport may wrap another one
/// (retries, limits...). Used by one thread.
class Transport {
public:
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  /// Sends `request` from a coroutine run by `loop`: while it is in flight, the loop's
  /// other coroutines go on. Every outcome, a failure included, is in the response.
  /// `request` must outlive the task (see task.hpp).
  virtual Task<Response> sendAsync(const Request& request, TransferLoop& loop) = 0;

  /// `sendAsync` run to its end on `blockingLoop()`: for callers that are not coroutines.
  /// Never from a coroutine that this loop runs.
  Response send(const Request& request);

  /// The loop of this transport's blocking calls, made at first use. It lives as long as
  /// the transport, and the connections of its transfers with it.
  TransferLoop& blockingLoop();

  /// What ends this transport's transfers and waits: a loop made for it reads the same.
  const StopSignal& stopSignal() const { return stop_; }

protected:
  /// A transport that nothing stops (a test's fake).
  Transport();
  explicit Transport(const StopSignal& stop);

private:
  const StopSignal& stop_;
  std::unique_ptr<TransferLoop> blockingLoop_;
};

} // namespace platform
