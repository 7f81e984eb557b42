#pragma once
// The one HTTP transport of the system. Every request of a run goes through
// `platform::transport().send(request)`; tests can point it elsewhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Header {
  std::string name;
  std::string value;
};

/// One HTTP request: method, absolute URL, headers in the order set, optional body.
struct Request {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;

  /// Sets a header; setting a name again (case-insensitively) replaces its value in place.
  void setHeader(std::string_view name, std::string_view value);
  /// The value of a header, or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

/// What happened to a request: an answer (status and whole body), a failure before
/// any answer (the error's text), or an answer whose body broke off while reading
/// (status, the bytes read, the error). A 4xx or 5xx is an answer, not a failure.
struct Response {
  enum class Outcome { Answer, Failure, BrokenBody };
  Outcome outcome = Outcome::Failure;
  long status = 0;
  std::string body;
  std::string error;

  bool answered() const { return outcome != Outcome::Failure; }
  bool isSuccess() const { return answered() && status >= 200 && status <= 299; }
};

/// Why a request cannot be built (a URL that does not parse or lacks scheme or host, a
/// method or header name that is not an HTTP token, a header value holding CR, LF or NUL),
/// or nullopt when it can. `send` refuses such a request with this text.
std::optional<std::string> requestError(const Request& request);

/// Sends requests. Implementations are safe to call from several threads at once.
class Transport {
public:
  virtual ~Transport() = default;
  virtual Response send(const Request& request) = 0;
};

/// The run's transport: libcurl, connections kept alive and reused for the whole run.
/// Server certificates are verified against the system trust store, or against
/// SSL_CERT_FILE / SSL_CERT_DIR when set (read on every request). A transport failure's
/// text names the method, scheme and host and what failed, never the path or query.
Transport& transport();

/// Points `transport()` at another transport (tests); nullptr restores the real one.
void setTransportForTesting(Transport* replacement);

} // namespace platform
