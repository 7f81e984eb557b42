// The checks of a request before it goes out, and the helpers around requests and
// answers that every transport and caller shares.

#include "platform/http.hpp"

#include <algorithm>
#include <array>

#include "platform/interruption.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace platform {
namespace {

bool holdsLineBreakOrNul(std::string_view text) {
  // Not find_first_of: it makes a library call per character.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

/// The characters RFC 9110 allows in a token, by byte value.
constexpr std::array<bool, 256> kTokenCharacters = [] {
  // Punctuation first, then letters and digits; every other byte, space and bytes above 127
  // included, stays false.
  std::array<bool, 256> allowed{};
  for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
    allowed[static_cast<unsigned char>(c)] = true;
  for (int c = 0; c < 256; ++c)
    allowed[static_cast<std::size_t>(c)] = allowed[static_cast<std::size_t>(c)] ||
                                           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                           (c >= '0' && c <= '9');
  return allowed;
}();

/// An HTTP token (method, header name): one or more of the characters RFC 9110 allows.
bool isToken(std::string_view text) {
  // The empty string is not a token, so an empty method or header name is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return kTokenCharacters[static_cast<unsigned char>(c)];
  });
}

} // namespace

std::string methodAndOrigin(const Request& request) {
  const std::string target = schemeAndHost(request.url);
  // When schemeAndHost gives nothing, the text is the method alone.
  return target.empty() ? request.method : request.method + " " + target;
}

std::string methodAndTarget(const Request& request) {
  const std::string target =
      request.secretPath ? schemeAndHost(request.url) : schemeHostAndPath(request.url);
  return target.empty() ? request.method : request.method + " " + target;
}

// Only the first header that matches case-insensitively is changed; it keeps its place and the
// spelling of its name.
void Request::setHeader(std::string_view name, std::string_view value) {
  for (auto& header : headers) {
    if (equalsIgnoringCase(header.name, name)) {
      header.value = value;
      return;
    }
  }
  headers.push_back({std::string(name), std::string(value)});
}

namespace {

// The first header whose name matches case-insensitively wins.
std::optional<std::string> findHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equalsIgnoringCase(header.name, name))
      return header.value;
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  return findHeader(headers, name);
}

std::optional<std::string> Response::header(std::string_view name) const {
  return findHeader(headers, name);
}

// Checks run in order: method, URL, scheme and host, then each header in order. The first failure
// is returned, and every text after the method's starts with methodAndOrigin.
Result<void> checkRequest(const Request& request) {
  const auto invalid = [](std::string text) { return Error(ErrorKind::Invalid, std::move(text)); };
  if (!isToken(request.method))
    return invalid("invalid HTTP method");
  const auto parts = parseUrl(request.url);
  if (!parts)
    return invalid(methodAndOrigin(request) + ": malformed URL");
  if (parts->scheme.empty() || parts->host.empty())
    return invalid(methodAndOrigin(request) + ": URL without scheme or host");
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name))
      return invalid(methodAndOrigin(request) + ": invalid header name");
    if (holdsLineBreakOrNul(value))
      return invalid(methodAndOrigin(request) + ": value of header " + name +
                     " holds CR, LF or NUL");
  }
  return {};
}

Error unansweredError(const Response& response) {
  // Only Interrupted maps to its own kind; NotSent, Broken, Final and None all give Transport.
  return Error(response.failure == Response::Failure::Interrupted ? ErrorKind::Interrupted
                                                                  : ErrorKind::Transport,
               response.error);
}

Response interruptedResponse(const Request& request, const StopSignal& stop) {
  Response response;
  // Outcome::Failure makes answered() false, so answerOf turns this response into an Interrupted
  // error.
  response.outcome = Response::Outcome::Failure;
  response.failure = Response::Failure::Interrupted;
  response.error = methodAndOrigin(request) + ": interrompu par " + signalName(stop.signal());
  return response;
}

namespace {

/// The answer, or the error of a failure before any answer.
Result<Response> answerOf(Response response) {
  // BrokenBody counts as answered, so a broken-off body reaches the caller as a Response holding
  // the bytes read.
  if (!response.answered())
    return unansweredError(response);
  return response;
}

} // namespace

Result<Response> sendChecked(Transport& transport, const Request& request) {
  // An invalid request is refused before the transport sees it.
  if (Result<void> check = checkRequest(request); !check)
    return check.error();
  return answerOf(transport.send(request));
}

Task<Result<Response>> sendCheckedAsync(Transport& transport, const Request& request,
                                        TransferLoop& loop) {
  if (Result<void> check = checkRequest(request); !check)
    co_return check.error();
  // The same check as sendChecked, done before the first suspension, so an invalid request never
  // reaches sendAsync.
  co_return answerOf(co_await transport.sendAsync(request, loop));
}

namespace {

/// Never requested: the stop signal of a transport given none, such as a test's fake.
const StopSignal neverStopped;

} // namespace

// The reference member needs an object that outlives every transport, and the namespace-scope
// neverStopped does.
Transport::Transport() : Transport(neverStopped) {}

Transport::Transport(const StopSignal& stop) : stop_(stop) {}

Transport::~Transport() = default;

Response Transport::send(const Request& request) {
  TransferLoop& loop = blockingLoop();
  // run drives the task to its end on this transport's own loop.
  return loop.run(sendAsync(request, loop));
}

TransferLoop& Transport::blockingLoop() {
  // Made lazily with this transport's stop signal, so its waits end on the same stop as the
  // transport's.
  if (!blockingLoop_)
    blockingLoop_ = std::make_unique<TransferLoop>(stop_);
  return *blockingLoop_;
}

std::string refusedRequestLine(std::string_view method, std::string_view target, long status) {
  return "Erreur pour la requete " + std::string(method) + " vers '" + std::string(target) +
         "' code de retour HTTP : " + std::to_string(status) + "\n";
}

} // namespace platform
