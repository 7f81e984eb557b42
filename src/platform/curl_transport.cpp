// The libcurl transport. Easy handles are kept in a pool for the whole run; their
// transfers run on the loop's multi handle, whose connection cache they share, and a
// share handle adds a common DNS cache and TLS session cache.

#include "platform/curl_transport.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include "platform/body_budget.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace platform {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool initialiseCurlOnce() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

using Clock = std::chrono::steady_clock;

/// What the callbacks of one transfer collect, and what they watch.
struct Exchange {
  Exchange(std::chrono::seconds limit, std::size_t maxBody, const StopSignal& stopSignal,
           BodyBudget::Claim& bodyClaim, Clock::time_point end)
      : idleLimit(limit), maxBodyBytes(maxBody), stop(&stopSignal), claim(&bodyClaim),
        deadline(end) {}

  std::string body;
  std::vector<Header> headers;
  long status = 0;
  /// The headers of the final response are complete: from here a failure breaks the body.
  bool answerStarted = false;
  /// The connection is made and the request about to go out: it may reach the server.
  bool requestStarted = false;
  /// The request goes out at most once (Resend::IfNotSent).
  bool sendOnce = false;
  /// libcurl was about to send it a second time, and was stopped.
  bool resendStopped = false;

  std::chrono::seconds idleLimit;
  std::size_t maxBodyBytes;
  /// What aborts the transfer once requested.
  const StopSignal* stop;
  /// The body grew past maxBodyBytes: the transfer was aborted.
  bool tooLarge = false;
  /// The body's share of the room that the transport's bodies share.
  BodyBudget::Claim* claim;
  /// Since when receiving is paused for want of room; a wait that is neither idle nor
  /// part of the request's time.
  std::optional<Clock::time_point> waitingSince;
  /// When the whole request must have ended, moved on by each wait for room.
  Clock::time_point deadline;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t uploaded = 0;
  bool timedOut = false;
  /// The whole request lasted past its deadline.
  bool overran = false;
  bool interrupted = false;
  /// When this transfer first saw the stop signal; set only while it is still awaited.
  std::optional<Clock::time_point> stopSeen;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (size * count > exchange.maxBodyBytes - exchange.body.size()) {
    exchange.tooLarge = true;
    return 0;
  }
  const Clock::time_point now = Clock::now();
  if (!exchange.claim->grow(size * count)) {
    // libcurl keeps the bytes and hands them again once the claim's resume unpauses it.
    if (!exchange.waitingSince)
      exchange.waitingSince = now;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (exchange.waitingSince) {
    exchange.deadline += now - *exchange.waitingSince;
    exchange.waitingSince.reset();
  }
  exchange.body.append(data, size * count);
  exchange.lastActivity = now;
  return size * count;
}

/// "Name: value" as a header, surrounding blanks and the line end removed.
std::optional<Header> parseHeaderLine(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t\r\n");
  value =
      first == std::string_view::npos ? std::string_view() : value.substr(first, last - first + 1);
  return Header{std::string(line.substr(0, colon)), std::string(value)};
}

/// Follows the header blocks of a transfer: interim (1xx) answers do not start the answer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.lastActivity = Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    exchange.status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), exchange.status);
    }
    exchange.answerStarted = false;
    exchange.headers.clear();
    exchange.body.clear();
  } else if (line == "\r\n" || line == "\n") {
    exchange.answerStarted = exchange.status >= 200;
  } else if (std::optional<Header> header = parseHeaderLine(line)) {
    exchange.headers.push_back(std::move(*header));
  }
  return size * count;
}

/// Called once the connection is made (proxy and TLS handshakes included), before the
/// request goes out: the idle limit starts here, the connect time-out ends. libcurl sends
/// a request again, on its own, when a reused connection drops before any answer: the
/// second call is that resend, refused for a request that goes out at most once.
int onRequestStart(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.stop->requested()) {
    exchange.interrupted = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (exchange.requestStarted && exchange.sendOnce) {
    exchange.resendStopped = true;
    return CURL_PREREQFUNC_ABORT;
  }
  exchange.requestStarted = true;
  exchange.lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

/// Whether a stop signal ends the transfer now. A create already sent is awaited a while:
/// abandoned, it may still commit records that a run started right after would not see.
bool stopsNow(Exchange& exchange) {
  if (!exchange.stop->requested())
    return false;
  if (!exchange.sendOnce || !exchange.requestStarted)
    return true;
  const Clock::time_point now = Clock::now();
  if (!exchange.stopSeen)
    exchange.stopSeen = now;
  return now - *exchange.stopSeen >= kSentCreateGrace;
}

/// Called at least once a second during a transfer, paused or not: aborts it when the run
/// is asked to stop (see stopsNow), when no byte has moved for the idle limit, or when the
/// whole request passes its deadline. Bytes sent count as activity, so a large upload on a
/// slow link is not cut; a wait for room in the body budget is not the peer's silence.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (stopsNow(exchange)) {
    exchange.interrupted = true;
    return 1;
  }
  const Clock::time_point now = Clock::now();
  if (exchange.waitingSince) {
    exchange.lastActivity = now;
    return 0;
  }
  if (now >= exchange.deadline) {
    exchange.overran = true;
    return 1;
  }
  if (uploaded != exchange.uploaded) {
    exchange.uploaded = uploaded;
    exchange.lastActivity = now;
  }
  if (exchange.requestStarted && now - exchange.lastActivity >= exchange.idleLimit) {
    exchange.timedOut = true;
    return 1;
  }
  return 0;
}

/// Whether a failure may pass when the request is sent again: network failures may,
/// a refused certificate, a redirect loop or an unusable answer may not.
bool isPassingFailure(CURLcode code) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT:
  case CURLE_SSL_CONNECT_ERROR: // a handshake cut off; a refused certificate has its own codes
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
  case CURLE_PROXY:
    return true;
  default:
    return false;
  }
}

/// The request's headers as libcurl takes them, plus the removal of the headers
/// that libcurl would add on its own (Expect: 100-continue, a form Content-Type).
HeaderList headerList(const Request& request) {
  curl_slist* list = nullptr;
  const auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr)
      list = grown;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* added : {"Expect", "Content-Type"}) {
    if (!request.header(added))
      append(std::string(added) + ":");
  }
  return HeaderList(list);
}

/// The method and body of `request`. Starts from a plain GET, so that nothing of an
/// earlier request's method or body is left on the handle.
void setMethodAndBody(CURL* handle, const Request& request) {
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
  const bool hasBody = request.body.has_value();
  if (request.method == "GET" && !hasBody)
    return;
  if (request.method == "HEAD" && !hasBody) {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  if (hasBody || request.method == "POST") {
    // Never a null pointer: libcurl would then read the body from standard input.
    const char* data = hasBody ? request.body->c_str() : "";
    const auto size = static_cast<curl_off_t>(hasBody ? request.body->size() : 0);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data);
  }
  if (request.method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

/// The absolute address that a redirect answer (3xx with Location) names, else "".
std::string redirectLocation(CURL* handle, long status) {
  char* location = nullptr;
  if (status < 300 || status > 399 ||
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
      location == nullptr)
    return {};
  return location;
}

/// Lower-case scheme and host with the port, the default one written out.
std::optional<std::string> originOf(std::string_view url) {
  const std::optional<UrlParts> parts = parseUrl(url);
  if (!parts || parts->scheme.empty() || parts->host.empty())
    return std::nullopt;
  const std::string scheme = lowerAscii(parts->scheme);
  std::string host = lowerAscii(parts->host);
  if (host.back() == ']' || host.find(':') == std::string::npos)
    host += scheme == "https" ? ":443" : ":80";
  return scheme + "://" + host;
}

bool isSameOrigin(std::string_view first, std::string_view second) {
  const std::optional<std::string> origin = originOf(first);
  return origin && origin == originOf(second);
}

/// An easy handle of the pool with what its callbacks fill in: the options that every
/// request shares are set once, when the handle is made.
struct PooledHandle {
  PooledHandle(EasyHandle made, const CurlLimits& limits, const StopSignal& stop,
               BodyBudget& budget)
      : easy(std::move(made)),
        claim(budget, [handle = easy.get()] { curl_easy_pause(handle, CURLPAUSE_CONT); }),
        exchange(limits.idle, limits.bodyBytes, stop, claim, Clock::now()) {}

  EasyHandle easy;
  /// The room its transfer's body holds; released before the handle goes.
  BodyBudget::Claim claim;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  /// The transfer in progress; replaced before each one.
  Exchange exchange;
};

/// libcurl asks OpenSSL to free a connection's record buffers each time they are empty,
/// that is after every request and every answer; kept, they cost two allocations of
/// about 17 KiB less per exchange, at 34 KiB per open connection.
CURLcode keepTlsBuffers(CURL*, void* context, void*) {
  SSL_CTX_clear_mode(static_cast<SSL_CTX*>(context), SSL_MODE_RELEASE_BUFFERS);
  return CURLE_OK;
}

class CurlTransport final : public Transport {
public:
  CurlTransport(CurlSettings settings, const StopSignal& stop)
      : Transport(stop), settings_(std::move(settings)) {
    if (!initialiseCurlOnce())
      return;
    share_.reset(curl_share_init());
    if (!share_)
      return;
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  Task<Response> sendAsync(const Request& request, TransferLoop& loop) override {
    std::unique_ptr<PooledHandle> handle;
    if (std::optional<Response> refused = prepare(request, handle))
      co_return *std::move(refused);
    std::string location;
    Clock::time_point deadline = Clock::now() + settings_.limits.wholeExchange();
    Response response = co_await perform(*handle, request, location, deadline, loop);
    for (int redirects = 1; followsRedirect(request, location); ++redirects) {
      if (redirects > kMaxRedirects) {
        response = tooManyRedirects(request);
        break;
      }
      const Request hop = redirectOf(request, location);
      response = co_await perform(*handle, hop, location, deadline, loop);
    }
    release(std::move(handle));
    co_return response;
  }

private:
  static Response failure(std::string error, Response::Failure kind) {
    Response response;
    response.outcome = Response::Outcome::Failure;
    response.failure = kind;
    response.error = std::move(error);
    return response;
  }

  Response interrupted(const Request& request) const {
    return interruptedResponse(request, stopSignal());
  }

  /// The handle for `request`, or the failure of a request that cannot go out.
  std::optional<Response> prepare(const Request& request, std::unique_ptr<PooledHandle>& handle) {
    if (const Result<void> check = checkRequest(request); !check)
      return failure(check.error().message(), Response::Failure::Final);
    if (stopSignal().requested())
      return interrupted(request);
    if (share_)
      handle = acquire();
    if (!handle)
      return failure(methodAndOrigin(request) + ": the HTTP client could not be initialised",
                     Response::Failure::Final);
    return std::nullopt;
  }

  /// Whether the redirect to `location` is followed: only for a GET without body, to the
  /// same scheme, host and port. Credentials and bodies stay with their host.
  static bool followsRedirect(const Request& request, const std::string& location) {
    return !location.empty() && request.method == "GET" && !request.body &&
           isSameOrigin(request.url, location);
  }

  static Request redirectOf(const Request& request, std::string& location) {
    Request hop = request;
    hop.url = std::move(location);
    return hop;
  }

  static Response tooManyRedirects(const Request& request) {
    return failure(methodAndOrigin(request) + ": plus de " + std::to_string(kMaxRedirects) +
                       " redirections",
                   Response::Failure::Final);
  }

  /// One exchange on the loop, see `finish`. `deadline` is the whole request's, moved on
  /// by the exchange's waits for room.
  Task<Response> perform(PooledHandle& pooled, const Request& request, std::string& location,
                         Clock::time_point& deadline, TransferLoop& loop) {
    const HeaderList headers = begin(pooled, request, deadline);
    const auto code = static_cast<CURLcode>(co_await loop.transfer(pooled.easy.get()));
    deadline = pooled.exchange.deadline;
    co_return finish(pooled, request, code, location);
  }

  /// Readies the handle for `request`; the header list must live until the transfer ends.
  HeaderList begin(PooledHandle& pooled, const Request& request, Clock::time_point deadline) const {
    pooled.exchange = Exchange(settings_.limits.idle, settings_.limits.bodyBytes, stopSignal(),
                               pooled.claim, deadline);
    pooled.exchange.sendOnce = request.resend == Resend::IfNotSent;
    pooled.errorBuffer[0] = '\0';
    HeaderList headers = headerList(request);
    configure(pooled, request, headers.get());
    return headers;
  }

  /// The response of an ended transfer. `location` receives the absolute address a
  /// redirect answer names, "" for any other outcome.
  Response finish(PooledHandle& pooled, const Request& request, CURLcode code,
                  std::string& location) const {
    location.clear();
    CURL* handle = pooled.easy.get();
    Exchange& exchange = pooled.exchange;
    // The list dies after this call; the body is read only during a transfer.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);

    Response response;
    response.body = std::move(exchange.body);
    pooled.claim.release();
    response.headers = std::move(exchange.headers);
    if (code == CURLE_OK) {
      response.outcome = Response::Outcome::Answer;
      response.failure = Response::Failure::None;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
      location = redirectLocation(handle, response.status);
    }
    if (code == CURLE_OK)
      return response;
    // Nothing read before an interruption is used: the run is stopping.
    if (exchange.interrupted)
      return interrupted(request);
    if (exchange.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
      return failure(methodAndOrigin(request) + ": réponse refusée, plus de " +
                         std::to_string(settings_.limits.bodyBytes >> 20) + " Mio",
                     Response::Failure::Final);
    const bool timeOut = exchange.timedOut || exchange.overran;
    if (exchange.timedOut) {
      response.error = methodAndOrigin(request) + ": aucun octet reçu en " +
                       std::to_string(settings_.limits.idle.count()) + " s (HTTP_TIMEOUT)";
    } else if (exchange.overran) {
      response.error = methodAndOrigin(request) + ": réponse non terminée en " +
                       std::to_string(settings_.limits.wholeExchange().count()) + " s (" +
                       std::to_string(kExchangeIdleLimits) + " × HTTP_TIMEOUT)";
    } else if (exchange.resendStopped) {
      response.error = methodAndOrigin(request) + ": connexion perdue avant la réponse";
    } else {
      const std::string detail =
          pooled.errorBuffer[0] != '\0' ? pooled.errorBuffer.data() : curl_easy_strerror(code);
      response.error = methodAndOrigin(request) + ": " + detail;
    }
    if (!timeOut && !exchange.resendStopped && !isPassingFailure(code))
      response.failure = Response::Failure::Final;
    else
      response.failure =
          exchange.requestStarted ? Response::Failure::Broken : Response::Failure::NotSent;
    if (exchange.answerStarted) {
      response.outcome = Response::Outcome::BrokenBody;
      response.status = exchange.status;
    } else {
      response.outcome = Response::Outcome::Failure;
      response.headers.clear();
      response.body.clear();
    }
    return response;
  }

  /// What changes from one request to the next.
  void configure(PooledHandle& pooled, const Request& request, curl_slist* headers) const {
    CURL* handle = pooled.easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    const std::optional<UrlParts> parts = parseUrl(request.url);
    curl_easy_setopt(handle, CURLOPT_PROXY,
                     proxyOf(parts ? lowerAscii(parts->scheme) : std::string()).c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    setMethodAndBody(handle, request);
  }

  /// What every request of the handle shares.
  void setSharedOptions(PooledHandle& pooled) const {
    CURL* handle = pooled.easy.get();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, pooled.errorBuffer.data());
    curl_easy_setopt(handle, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // A length announced beyond the limit fails before the body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(settings_.limits.bodyBytes));
    // HTTP/1.1 sends header names exactly as given.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 16L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings_.trustStore.file)
      curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.trustStore.file->c_str());
    if (settings_.trustStore.directory)
      curl_easy_setopt(handle, CURLOPT_CAPATH, settings_.trustStore.directory->c_str());
    // Set even when empty, so that libcurl never reads the environment itself.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, settings_.proxy.none.value_or("").c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &keepTlsBuffers);
    // A proxy's CONNECT answer is not the server's answer.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &pooled.exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &pooled.exchange);
    setWatch(handle, pooled.exchange);
  }

  /// The connect time-out, and the callbacks behind the idle limit and interruption.
  void setWatch(CURL* handle, Exchange& exchange) const {
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::milliseconds(settings_.limits.connect).count()));
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &onRequestStart);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  /// The proxy of a request to `scheme`: one of the two chosen once.
  const std::string& proxyOf(const std::string& scheme) const {
    return scheme == "http" ? httpProxy_ : httpsProxy_;
  }

  /// The most recently used idle handle (its connections are the warmest), or a new one.
  std::unique_ptr<PooledHandle> acquire() {
    if (!idle_.empty()) {
      std::unique_ptr<PooledHandle> handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
    EasyHandle easy(curl_easy_init());
    if (!easy)
      return nullptr;
    auto pooled =
        std::make_unique<PooledHandle>(std::move(easy), settings_.limits, stopSignal(), budget_);
    setSharedOptions(*pooled);
    return pooled;
  }

  void release(std::unique_ptr<PooledHandle> handle) { idle_.push_back(std::move(handle)); }

  const CurlSettings settings_;
  // Declared before the pool: every claim goes before the budget.
  BodyBudget budget_{settings_.limits.heldBodiesBytes, settings_.limits.bodyBytes};
  const std::string httpsProxy_ = settings_.proxy.forScheme("https");
  const std::string httpProxy_ = settings_.proxy.forScheme("http");
  // Declared before the pool: easy handles must be cleaned up before the share.
  ShareHandle share_;
  std::vector<std::unique_ptr<PooledHandle>> idle_;
};

} // namespace

std::chrono::seconds CurlLimits::wholeExchange() const {
  return idle * kExchangeIdleLimits;
}

std::string ProxySettings::forScheme(std::string_view scheme) const {
  const std::optional<std::string>& own = scheme == "http" ? http : https;
  if (own)
    return *own;
  return all.value_or("");
}

std::unique_ptr<Transport> makeCurlTransport(CurlSettings settings, const StopSignal& stop) {
  return std::make_unique<CurlTransport>(std::move(settings), stop);
}

} // namespace platform
