// The libcurl transport. Easy handles are kept in a pool for the whole run and
// each keeps its own cache of live connections, so sequential requests to a host
// reuse one connection; a share handle adds a common DNS cache and TLS session
// cache. Connections themselves are not shared between handles: libcurl does not
// support a shared connection cache used from several threads at once.

#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/text.hpp"
#include "platform/url.hpp"

namespace platform {
namespace {

bool holdsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

/// An HTTP token (method, header name): one or more of the characters RFC 9110 allows.
bool isToken(std::string_view text) {
  constexpr std::string_view punctuation = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           punctuation.find(c) != std::string_view::npos;
  });
}

/// "METHOD scheme://host", the start of every error text: never the path or query.
std::string describe(const Request& request) {
  const std::string target = schemeAndHost(request.url);
  return target.empty() ? request.method : request.method + " " + target;
}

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

/// What the callbacks of one transfer collect.
struct Exchange {
  std::string body;
  long status = 0;
  bool sawLocation = false;
  /// The headers of the final response are complete: from here a failure breaks the body.
  bool answerStarted = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

/// Follows the header blocks of a transfer: interim (1xx) answers and followed
/// redirects (3xx with a Location) do not start the answer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    exchange.status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), exchange.status);
    }
    exchange.sawLocation = false;
    exchange.answerStarted = false;
    exchange.body.clear();
  } else if (startsWithIgnoringCase(line, "location:")) {
    exchange.sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    const bool redirect = exchange.status >= 300 && exchange.status < 400 && exchange.sawLocation;
    exchange.answerStarted = exchange.status >= 200 && !redirect;
  }
  return size * count;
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

/// SSL_CERT_FILE and SSL_CERT_DIR, when set, replace the system trust store.
/// Read on every request, so a changed environment applies to new connections.
void setTrustStore(CURL* handle) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (file == nullptr && dir == nullptr)
    return;
  curl_easy_setopt(handle, CURLOPT_CAINFO, file);
  curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
}

void setMethodAndBody(CURL* handle, const Request& request) {
  const bool hasBody = request.body.has_value();
  if (request.method == "GET" && !hasBody) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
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

class CurlTransport final : public Transport {
public:
  CurlTransport() {
    if (!initialiseCurlOnce())
      return;
    share_.reset(curl_share_init());
    if (!share_)
      return;
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  Response send(const Request& request) override {
    if (const Result<void> check = checkRequest(request); !check)
      return failure(check.error().message());
    if (!share_)
      return failure(describe(request) + ": the HTTP client could not be initialised");
    EasyHandle handle = acquire();
    if (!handle)
      return failure(describe(request) + ": the HTTP client could not be initialised");
    Response response = perform(handle.get(), request);
    release(std::move(handle));
    return response;
  }

private:
  static Response failure(std::string error) {
    Response response;
    response.outcome = Response::Outcome::Failure;
    response.error = std::move(error);
    return response;
  }

  Response perform(CURL* handle, const Request& request) {
    Exchange exchange;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    const HeaderList headers = headerList(request);
    configure(handle, request, headers.get(), exchange, errorBuffer.data());
    const CURLcode code = curl_easy_perform(handle);

    Response response;
    response.body = std::move(exchange.body);
    if (code == CURLE_OK) {
      response.outcome = Response::Outcome::Answer;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    }
    // Leaves the idle handle no pointer into this call; its live connections stay.
    curl_easy_reset(handle);
    if (code == CURLE_OK)
      return response;
    const std::string detail =
        errorBuffer[0] != '\0' ? errorBuffer.data() : curl_easy_strerror(code);
    response.error = describe(request) + ": " + detail;
    if (exchange.answerStarted) {
      response.outcome = Response::Outcome::BrokenBody;
      response.status = exchange.status;
    } else {
      response.outcome = Response::Outcome::Failure;
      response.body.clear();
    }
    return response;
  }

  void configure(CURL* handle, const Request& request, curl_slist* headers, Exchange& exchange,
                 char* errorBuffer) {
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // HTTP/1.1 sends header names exactly as given, and every thread its own connection.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 16L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    setTrustStore(handle);
    // A proxy's CONNECT answer is not the server's answer.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    setMethodAndBody(handle, request);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  }

  /// The most recently used idle handle (its connections are the warmest), or a new one.
  EasyHandle acquire() {
    {
      const std::lock_guard guard(poolMutex_);
      if (!idle_.empty()) {
        EasyHandle handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void release(EasyHandle handle) {
    const std::lock_guard guard(poolMutex_);
    idle_.push_back(std::move(handle));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlTransport*>(self)->shareMutexes_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlTransport*>(self)->shareMutexes_.at(static_cast<std::size_t>(data)).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareMutexes_;
  // Declared before the pool: easy handles must be cleaned up before the share.
  ShareHandle share_;
  std::mutex poolMutex_;
  std::vector<EasyHandle> idle_;
};

} // namespace

void Request::setHeader(std::string_view name, std::string_view value) {
  for (auto& header : headers) {
    if (equalsIgnoringCase(header.name, name)) {
      header.value = value;
      return;
    }
  }
  headers.push_back({std::string(name), std::string(value)});
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (equalsIgnoringCase(header.name, name))
      return header.value;
  }
  return std::nullopt;
}

Result<void> checkRequest(const Request& request) {
  const auto invalid = [](std::string text) { return Error(ErrorKind::Invalid, std::move(text)); };
  if (!isToken(request.method))
    return invalid("invalid HTTP method");
  const auto parts = parseUrl(request.url);
  if (!parts)
    return invalid(describe(request) + ": malformed URL");
  if (parts->scheme.empty() || parts->host.empty())
    return invalid(describe(request) + ": URL without scheme or host");
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name))
      return invalid(describe(request) + ": invalid header name");
    if (holdsLineBreakOrNul(value))
      return invalid(describe(request) + ": value of header " + name + " holds CR, LF or NUL");
  }
  return {};
}

Result<Response> sendChecked(Transport& transport, const Request& request) {
  if (Result<void> check = checkRequest(request); !check)
    return check.error();
  Response response = transport.send(request);
  if (!response.answered())
    return Error(ErrorKind::Transport, response.error);
  return response;
}

std::string refusedRequestLine(std::string_view method, std::string_view target, long status) {
  return "Erreur pour la requete " + std::string(method) + " vers '" + std::string(target) +
         "' code de retour HTTP : " + std::to_string(status) + "\n";
}

std::unique_ptr<Transport> makeCurlTransport() {
  return std::make_unique<CurlTransport>();
}

} // namespace platform
