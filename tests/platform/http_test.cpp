#include "platform/http.hpp"
#include "platform/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/interruption.hpp"
#include "platform/url.hpp"
#include "sandbox/certs.hpp"
#include "support/https_server.hpp"

namespace {

using platform::Request;
using platform::Response;

// Gives outcomes readable names in failure messages; "?" covers a value outside the three listed.
const char* outcomeName(Response::Outcome outcome) {
  switch (outcome) {
  case Response::Outcome::Answer:
    return "Answer";
  case Response::Outcome::Failure:
    return "Failure";
  case Response::Outcome::BrokenBody:
    return "BrokenBody";
  }
  return "?";
}

// Tests compare whole responses through this string so that one EXPECT_EQ shows every part. The
// body is cut to 200 bytes to keep multi-MiB bodies out of the output, so these comparisons see
// only the first 200 bytes of a body.
std::string describe(const Response& response) {
  return std::string(outcomeName(response.outcome)) + " status=" + std::to_string(response.status) +
         " error=\"" + response.error + "\" body=\"" + response.body.substr(0, 200) + "\"";
}

/// A response with these parts, the others left empty.
Response made(Response::Outcome outcome, long status, std::string body, std::string error) {
  Response response;
  response.outcome = outcome;
  response.status = status;
  response.body = std::move(body);
  response.error = std::move(error);
  return response;
}

// A missing body is kept distinct from an empty one; the method test shows POST sends
// Content-Length 0 either way.
Request request(std::string method, std::string url, std::optional<std::string> body = {}) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

/// One transport for the whole test program, as one run keeps one.
platform::Transport& transport() {
  // The static is built on first use and lives until the program ends, so every blocking send in
  // these tests goes through the same transport.
  static const std::unique_ptr<platform::Transport> curl = support::makeTestTransport();
  return *curl;
}

Response send(const Request& r) {
  return transport().send(r);
}

/// Why a request cannot be built, "(none)" when it can.
std::string whyRefused(const Request& r) {
  const platform::Result<void> check = platform::checkRequest(r);
  // A successful check converts to true; otherwise the message is the same text that send puts
  // into Response::error, as the refusal test compares.
  return check ? "(none)" : check.error().message();
}

// --- Plain sockets: a one-shot HTTP capture (to see the exact bytes on the wire) and a
// CONNECT relay (a forwarding proxy). ------------------------------------------------

int listenOnLoopback(int& port) {
  // The zero-filled address leaves port 0, so the kernel picks a free port and getsockname reads
  // it back into port. On failure the test is marked failed, but the descriptor is still returned.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Returns -1 and closes the socket when nothing accepts on the port.
int connectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/// Reads a request head (through the blank line) and the Content-Length bytes after it.
std::string readRequest(int fd) {
  std::string data;
  char buffer[4096];
  // wanted stays npos until the head is complete, so the loop reads at least until the blank line.
  std::size_t wanted = std::string::npos;
  while (data.size() < wanted) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    data.append(buffer, static_cast<std::size_t>(n));
    const auto headEnd = data.find("\r\n\r\n");
    if (wanted == std::string::npos && headEnd != std::string::npos) {
      // Only the exact spelling "Content-Length: " inside the head counts. 18 is its length with
      // the leading CRLF. stoul stops at the CR after the digits.
      const auto field = data.find("\r\nContent-Length: ");
      const std::size_t length =
          field != std::string::npos && field < headEnd ? std::stoul(data.substr(field + 18)) : 0;
      // Example: if the blank line starts at index 96 and the length is 7, wanted is 96 + 4 + 7 =
      // 107 bytes in all. With no length field the read stops right after the head. End of stream
      // or an error returns whatever arrived.
      wanted = headEnd + 4 + length;
    }
  }
  return data;
}

/// Answers one plain-HTTP request with 200 "ok" and keeps its raw bytes.
class RawCapture {
public:
  // The thread accepts one connection only, and the listener is ready before the constructor
  // returns, so the client can connect at once.
  RawCapture() : listener_(listenOnLoopback(port_)) {
    thread_ = std::thread([this] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0)
        return;
      raw_ = readRequest(fd);
      // Connection: close makes the client drop this connection instead of keeping it for a later
      // request.
      platform::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
      close(fd);
    });
  }
  ~RawCapture() {
    shutdown(listener_, SHUT_RDWR); // ends a wait for a request that never came
    if (thread_.joinable())
      thread_.join();
    close(listener_);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  /// The request as received; waits for it.
  std::string raw() {
    // Joins the server thread, so raw() may be called once only; afterwards the destructor finds
    // the thread no longer joinable and skips the join.
    thread_.join();
    return raw_;
  }

private:
  // port_ is declared before listener_, so its 0 is set first and then overwritten by
  // listenOnLoopback in listener_'s initializer. In the other order the default would erase the
  // chosen port.
  int port_ = 0;
  int listener_;
  std::thread thread_;
  std::string raw_;
};

/// The start of a raw request, for failure messages.
std::string head(const std::string& raw) {
  return raw.substr(0, 1000);
}

/// Header lines of a raw request, without the request line and without the
/// headers that HTTP itself needs (Host, Content-Length) or that are harmless (Accept).
std::vector<std::string> addedHeaderLines(const std::string& raw) {
  std::vector<std::string> lines;
  // Only the head is split; the first getline drops the request line, and each line loses its
  // trailing CR.
  std::istringstream in(raw.substr(0, raw.find("\r\n\r\n")));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.starts_with("Host:") || line.starts_with("Content-Length:") || line == "Accept: */*") {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

/// A forwarding proxy for one tunnel: answers CONNECT, then relays bytes to 127.0.0.1.
class ConnectRelay {
public:
  ConnectRelay() : listener_(listenOnLoopback(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectRelay() {
    // stopping_ is set first so that the relay loop, which wakes every 50 ms, ends. shutdown then
    // wakes an accept that no client ever reached.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::string requestLine() const {
    const std::lock_guard guard(mutex_);
    return requestLine_;
  }

private:
  void serve() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0)
      return;
    const std::string head = readRequest(client);
    {
      // The lock is needed because the test thread reads the line through requestLine() while this
      // thread writes it.
      const std::lock_guard guard(mutex_);
      requestLine_ = head.substr(0, head.find("\r\n"));
    }
    // In "CONNECT host:port HTTP/1.1" the last colon comes before the port, and atoi stops at the
    // following space. The named host is ignored, and the relay always connects to 127.0.0.1.
    const auto colon = requestLine_.rfind(':');
    const int server = connectToLoopback(std::atoi(requestLine_.c_str() + colon + 1));
    platform::writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    relay(client, server);
    close(server);
    close(client);
  }

  void relay(int a, int b) {
    // Timeout of 50 ms so stopping_ is rechecked. A readable socket, a hang-up or an error on
    // either side is read and copied to the other side. A read of zero bytes or an error ends the
    // tunnel.
    pollfd fds[] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (!stopping_) {
      if (poll(fds, 2, 50) < 0)
        return;
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
          continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0)
          return;
        // fds[1 - i] is the other end: client bytes go to the server and server bytes to the
        // client.
        platform::writeAll(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    }
  }

  // Same declaration order as in RawCapture, so the port chosen in listener_'s initializer
  // survives.
  int port_ = 0;
  int listener_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string requestLine_;
  std::thread thread_;
};

/// A plain-HTTP server for one request that it reads, then answers with `pieces`, one
/// every `pace` (nothing at all when there are none), and then holds the connection
/// open until destroyed.
class SlowServer {
public:
  SlowServer(std::vector<std::string> pieces, std::chrono::milliseconds pace)
      : listener_(listenOnLoopback(port_)) {
    // pieces is moved into the thread. connection_ is atomic because the destructor reads it on
    // another thread to shut the socket down.
    thread_ = std::thread([this, pieces = std::move(pieces), pace] {
      connection_ = accept(listener_, nullptr, nullptr);
      if (connection_ < 0)
        return;
      readRequest(connection_);
      // Set only after the whole request is read. Stopper threads and untilReceived wait on it to
      // know the transfer is under way.
      received_ = true;
      for (const std::string& piece : pieces) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE killing the
        // test program.
        if (send(connection_, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
          return; // the client hung up
        std::this_thread::sleep_for(pace);
      }
      pollfd wait{connection_, POLLIN, 0};
      poll(&wait, 1, -1); // until the client hangs up or the server is destroyed
    });
  }
  ~SlowServer() {
    // Shutting the listener wakes a pending accept, and shutting the connection wakes the final
    // poll, so join cannot hang.
    shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0)
      shutdown(connection_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    if (connection_ >= 0)
      close(connection_);
  }
  // The query holds the marker s3cr3t so tests can check that error texts never carry the query.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow?k=s3cr3t"; }
  bool received() const { return received_; }

private:
  int port_ = 0;
  int listener_;
  std::atomic<int> connection_{-1};
  std::atomic<bool> received_{false};
  std::thread thread_;
};

/// A port on 127.0.0.1 where nothing listens.
int closedPort() {
  // The port is free once the listener closes, so connecting to it is refused unless another
  // process takes it meanwhile.
  int port = 0;
  close(listenOnLoopback(port));
  return port;
}

// --- Tests -----------------------------------------------------------------------------

class Http : public ::testing::Test {};

// setHeader matches names regardless of case. A replacement keeps the first spelling and the first
// position, so "X-FIRST" changes the value of "X-First" in place. An empty value goes out as
// "X-Empty:" with no space. Content-Length 7 is the length of "a=1&b=2".
TEST_F(Http, SendsHeadersInOrderSetWithReplacementInPlaceAndNothingAdded) {
  RawCapture capture;
  Request r = request("POST", capture.url("/submit?q=1"), "a=1&b=2");
  r.setHeader("X-First", "one");
  r.setHeader("Content-Type", "text/plain");
  r.setHeader("x-second", "two");
  r.setHeader("X-Empty", "");
  r.setHeader("X-FIRST", "replaced");

  const Response response = send(r);

  ASSERT_EQ(response.outcome, Response::Outcome::Answer) << describe(response);
  const std::string raw = capture.raw();
  EXPECT_TRUE(raw.starts_with("POST /submit?q=1 HTTP/1.1\r\n")) << head(raw);
  EXPECT_EQ(addedHeaderLines(raw),
            (std::vector<std::string>{"X-First: replaced", "Content-Type: text/plain",
                                      "x-second: two", "X-Empty:"}))
      << head(raw);
  EXPECT_NE(raw.find("\r\nContent-Length: 7\r\n"), std::string::npos) << head(raw);
  EXPECT_TRUE(raw.ends_with("\r\n\r\na=1&b=2")) << head(raw);
  EXPECT_EQ(response.body, "ok");
}

TEST_F(Http, SendsMethodAndBodyAsGiven) {
  // contentLength rows show that POST and PATCH always send a length, 0 even with no body, while
  // GET and DELETE send none. The 2 MiB POST must add no Expect header, since no extra header
  // lines are allowed.
  const struct {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    std::string requestLine;
    std::string contentLength; // "" when none is sent
  } cases[] = {
      {"GET without body", "GET", std::nullopt, "GET /r HTTP/1.1", ""},
      {"POST of zero bytes", "POST", "", "POST /r HTTP/1.1", "0"},
      {"POST without body", "POST", std::nullopt, "POST /r HTTP/1.1", "0"},
      {"PATCH of zero bytes", "PATCH", "", "PATCH /r HTTP/1.1", "0"},
      {"PATCH with JSON", "PATCH", R"({"a":"é"})", "PATCH /r HTTP/1.1", "10"},
      {"DELETE without body", "DELETE", std::nullopt, "DELETE /r HTTP/1.1", ""},
      {"POST of 2 MiB (no Expect)", "POST", std::string(2 << 20, 'z'), "POST /r HTTP/1.1",
       "2097152"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawCapture capture;
    const Response response = send(request(c.method, capture.url("/r"), c.body));
    ASSERT_EQ(response.outcome, Response::Outcome::Answer) << describe(response);
    const std::string raw = capture.raw();
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), c.requestLine);
    // The value runs from just past "\r\nContent-Length: " (18 bytes) to the next CR; searching
    // from field + 2 skips the leading CRLF.
    const auto field = raw.find("\r\nContent-Length: ");
    EXPECT_EQ(field == std::string::npos
                  ? ""
                  : raw.substr(field + 18, raw.find('\r', field + 2) - field - 18),
              c.contentLength)
        << head(raw);
    EXPECT_TRUE(raw.ends_with("\r\n\r\n" + c.body.value_or(""))) << head(raw);
    EXPECT_EQ(addedHeaderLines(raw), std::vector<std::string>{}) << head(raw);
  }
}

// Every status is an Answer with its whole body, including the 3 MiB + 7 body under the shared
// transport's limits. A 500 keeps its JSON body, and an unregistered path gives 404 with an empty
// body. A 429 has failure None, and its headers can be looked up with a name in any case.
TEST_F(Http, AnyStatusIsAnAnswerWithTheWholeBody) {
  support::HttpsServer server;
  const std::string large(3 * 1024 * 1024 + 7, 'x');
  server.reply("GET", "/ok", 200, large);
  server.reply("GET", "/refused", 500, R"({"error":"boom"})");

  const Response ok = send(request("GET", server.url("/ok")));
  EXPECT_EQ(ok.outcome, Response::Outcome::Answer);
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.isSuccess());
  EXPECT_EQ(ok.body.size(), large.size());

  const Response refused = send(request("GET", server.url("/refused")));
  EXPECT_EQ(describe(refused),
            describe(made(Response::Outcome::Answer, 500, R"({"error":"boom"})", "")));
  EXPECT_FALSE(refused.isSuccess());

  const Response missing = send(request("GET", server.url("/missing?x=1")));
  EXPECT_EQ(describe(missing), describe(made(Response::Outcome::Answer, 404, "", "")));

  server.on("GET", "/busy", [](const support::ReceivedRequest&) {
    support::Reply reply;
    reply.status = 429;
    reply.headers = {{"Retry-After", "7"}};
    return reply;
  });
  const Response busy = send(request("GET", server.url("/busy")));
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.failure, Response::Failure::None);
  EXPECT_EQ(busy.header("retry-after"), "7");
}

TEST_F(Http, BodyThatBreaksOffKeepsStatusAndBytesRead) {
  support::HttpsServer server;
  server.on("GET", "/cut", [](const support::ReceivedRequest&) {
    support::Reply reply;
    reply.body = "0123456789" + std::string(100, 'y');
    // The server breaks the connection after the first 10 body bytes, so the response keeps the
    // 200 and exactly "0123456789".
    reply.breakBodyAfter = 10;
    return reply;
  });

  const Response response = send(request("GET", server.url("/cut?token=s3cr3t")));

  EXPECT_EQ(response.outcome, Response::Outcome::BrokenBody) << describe(response);
  EXPECT_EQ(response.failure, Response::Failure::Broken);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "0123456789");
  // The error starts with the method and the server's scheme and host; the path and its token
  // query must not appear.
  EXPECT_TRUE(response.error.starts_with("GET " + server.url() + ": ")) << response.error;
  EXPECT_EQ(response.error.find("s3cr3t"), std::string::npos) << response.error;
}

TEST_F(Http, TransportFailuresNameSchemeAndHostButNeverThePath) {
  support::HttpsServer trusted;
  support::HttpsServer wrongName({"other.test"});
  const sandbox::CertificateAuthority otherCa;
  const std::string otherCaFile = ::testing::TempDir() + "flb-http-other-ca.pem";
  sandbox::writeFile(otherCaFile, otherCa.certificatePem());
  const int port = closedPort();

  // A refused connection counts as NotSent, while an unsupported scheme, an untrusted certificate
  // and a name mismatch are Final. "onnect" matches either capital. wrongName's certificate names
  // other.test but is reached as localhost. Each row builds its own transport so it can trust a
  // different CA file.
  const struct {
    const char* name;
    std::string url;
    std::string caFile;
    std::string detail; // a piece of the error text
    Response::Failure failure;
  } cases[] = {
      {"connection refused", "https://127.0.0.1:" + std::to_string(port) + "/hook/s3cr3t",
       support::testCaFile(), "onnect", Response::Failure::NotSent},
      {"unsupported scheme", "ftp://127.0.0.1/hook/s3cr3t", support::testCaFile(), "ftp",
       Response::Failure::Final},
      {"untrusted certificate", trusted.url("/hook/s3cr3t"), otherCaFile, "certificate",
       Response::Failure::Final},
      {"host name mismatch", wrongName.urlFor("localhost", "/hook/s3cr3t"), support::testCaFile(),
       "localhost", Response::Failure::Final},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::CurlSettings settings;
    settings.trustStore.file = c.caFile;
    const Response response = platform::makeCurlTransport(settings, support::noStop())
                                  ->send(request("POST", c.url, "{}"));
    EXPECT_EQ(response.outcome, Response::Outcome::Failure) << describe(response);
    EXPECT_EQ(response.failure, c.failure) << describe(response);
    // schemeAndHost cuts the URL to what errors may show. The next checks make sure neither the
    // marker nor the /hook path slips in.
    EXPECT_TRUE(response.error.starts_with("POST " + platform::schemeAndHost(c.url) + ": "))
        << response.error;
    EXPECT_NE(response.error.find(c.detail), std::string::npos) << response.error;
    EXPECT_EQ(response.error.find("s3cr3t"), std::string::npos) << response.error;
    EXPECT_EQ(response.error.find("/hook"), std::string::npos) << response.error;
  }
  std::remove(otherCaFile.c_str());
}

TEST_F(Http, RequestsThatCannotBeBuiltAreNeverSent) {
  support::HttpsServer server;
  const auto withHeader = [&](std::string name, std::string value) {
    Request r = request("GET", server.url("/x"));
    r.setHeader(name, value);
    return r;
  };
  const struct {
    const char* name;
    Request request;
    std::string error;
  } cases[] = {
      {"CR LF in a value", withHeader("Authorization", "Bearer a\r\nX-Injected: 1"),
       "GET " + server.url() + ": value of header Authorization holds CR, LF or NUL"},
      {"lone LF in a value", withHeader("X-A", "a\nb"),
       "GET " + server.url() + ": value of header X-A holds CR, LF or NUL"},
      {"NUL in a value", withHeader("X-A", std::string("a\0b", 3)),
       "GET " + server.url() + ": value of header X-A holds CR, LF or NUL"},
      {"line break in a name", withHeader("X-A\r\nX-B", "v"),
       "GET " + server.url() + ": invalid header name"},
      {"colon in a name", withHeader("X-A: b", "v"),
       "GET " + server.url() + ": invalid header name"},
      {"bad escape in the URL", request("GET", server.url("/hook/%zz")),
       "GET " + server.url() + ": malformed URL"},
      {"space in the URL", request("GET", server.url("/a b")),
       "GET " + server.url() + ": malformed URL"},
      {"no scheme", request("GET", "/services/data"), "GET: URL without scheme or host"},
      {"no host", request("GET", "https:///x"), "GET https://: URL without scheme or host"},
      {"empty URL", request("GET", ""), "GET: URL without scheme or host"},
      {"method with a space", request("GET /x", server.url("/")), "invalid HTTP method"},
  };
  // Each refused request gets the same message from checkRequest and from send, with status 0 and
  // an empty body. The server's request count below shows nothing reached it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whyRefused(c.request), c.error);
    const Response response = send(c.request);
    EXPECT_EQ(describe(response), describe(made(Response::Outcome::Failure, 0, "", c.error)));
  }
  EXPECT_EQ(server.requests().size(), 0u);
  // A value ending in a space is still valid; only CR, LF and NUL are refused.
  EXPECT_EQ(whyRefused(withHeader("Authorization", "Bearer ")), "(none)");
}

TEST_F(Http, FollowsOnlyRedirectsOfAGetToItsOwnSchemeHostAndPort) {
  support::HttpsServer server;
  support::HttpsServer otherPort;
  const auto redirectTo = [](int status, std::string location) {
    return [status, location](const support::ReceivedRequest&) {
      support::Reply reply;
      reply.status = status;
      reply.headers = {{"Location", location}};
      return reply;
    };
  };
  server.on("GET", "/start", redirectTo(302, "/same-host?step=2"));
  server.reply("GET", "/same-host", 200, "arrived");
  server.on("GET", "/to-other-host", redirectTo(302, server.urlFor("localhost", "/x")));
  server.on("GET", "/to-other-port", redirectTo(301, otherPort.url("/x")));
  server.on("GET", "/to-clear",
            redirectTo(302, "http://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  server.on("POST", "/token", redirectTo(307, server.url("/token-again")));
  server.on("GET", "/loop", redirectTo(302, server.url("/loop?token=s3cr3t")));
  otherPort.reply("GET", "/x", 200, "leaked");

  const struct {
    const char* name;
    Request request;
    std::string outcome;           ///< describe() of the response
    std::vector<std::string> seen; ///< targets the server received, in order
  } cases[] = {
      {"same host, relative location",
       request("GET", server.url("/start")),
       describe(made(Response::Outcome::Answer, 200, "arrived", "")),
       {"/start", "/same-host?step=2"}},
      {"another host name",
       request("GET", server.url("/to-other-host")),
       describe(made(Response::Outcome::Answer, 302, "", "")),
       {"/to-other-host"}},
      {"another port",
       request("GET", server.url("/to-other-port")),
       describe(made(Response::Outcome::Answer, 301, "", "")),
       {"/to-other-port"}},
      {"same host in clear",
       request("GET", server.url("/to-clear")),
       describe(made(Response::Outcome::Answer, 302, "", "")),
       {"/to-clear"}},
      {"a POST, even to its own host",
       request("POST", server.url("/token"), "secret=s3cr3t"),
       describe(made(Response::Outcome::Answer, 307, "", "")),
       {"/token"}},
      {"a loop", request("GET", server.url("/loop?token=s3cr3t")),
       describe(made(Response::Outcome::Failure, 0, "",
                     "GET " + server.url() + ": plus de 10 redirections")),
       std::vector<std::string>(11, "/loop?token=s3cr3t")},
  };
  // Copied by value because setHeader changes the request and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.request.setHeader("Authorization", "Bearer token");
    // Only requests after this count belong to this row, since the server keeps every row's
    // requests.
    const std::size_t before = server.requests().size();

    EXPECT_EQ(describe(send(c.request)), c.outcome);

    const auto all = server.requests();
    std::vector<std::string> seen;
    for (std::size_t i = before; i < all.size(); ++i) {
      seen.push_back(all[i].target);
      // A followed redirect keeps the Authorization header.
      EXPECT_EQ(all[i].header("Authorization"), "Bearer token");
    }
    EXPECT_EQ(seen, c.seen);
  }
  EXPECT_EQ(otherPort.requests().size(), 0u);
}

TEST_F(Http, AnAnswerLargerThanTheLimitFailsTheRequest) {
  // 1 MiB exactly is accepted; one byte more turns the response into a Final Failure with status
  // 0, an empty body and no token in the error.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  platform::CurlLimits limits;
  limits.bodyBytes = kLimit;
  const std::unique_ptr<platform::Transport> limited = support::makeTestTransport(limits);
  support::HttpsServer server;
  server.reply("GET", "/fits", 200, std::string(kLimit, 'x'));
  server.reply("GET", "/too-large", 200, std::string(kLimit + 1, 'x'));

  const Response fits = limited->send(request("GET", server.url("/fits")));
  EXPECT_TRUE(fits.isSuccess()) << describe(fits);
  EXPECT_EQ(fits.body.size(), kLimit);

  const Response tooLarge = limited->send(request("GET", server.url("/too-large?token=s3cr3t")));
  EXPECT_EQ(describe(tooLarge),
            describe(made(Response::Outcome::Failure, 0, "",
                          "GET " + server.url() + ": réponse refusée, plus de 1 Mio")));
  EXPECT_EQ(tooLarge.failure, Response::Failure::Final);
}

TEST_F(Http, ReusesOneConnectionPerHostAcrossTheRun) {
  support::HttpsServer sophos;
  support::HttpsServer salesforce;
  sophos.reply("GET", "/page", 200, "{}");
  salesforce.reply("PATCH", "/record", 204, "");
  salesforce.reply("POST", "/record", 500, "[]");

  // Ten rounds of three requests. Each server must see one connection value in all, so the
  // connections stay open and are reused, even after a 500. answered() accepts the 500 that
  // isSuccess() would not.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(send(request("GET", sophos.url("/page?page=" + std::to_string(i)))).isSuccess());
    ASSERT_TRUE(send(request("PATCH", salesforce.url("/record"), "{}")).isSuccess());
    ASSERT_TRUE(send(request("POST", salesforce.url("/record"), "{}")).answered());
  }

  for (const auto* server : {&sophos, &salesforce}) {
    std::set<std::string> connections;
    for (const auto& r : server->requests())
      connections.insert(r.connection);
    EXPECT_EQ(connections.size(), 1u) << "requests: " << server->requests().size();
  }
}

/// Answers GET /query only once two requests wait for it together: "together", else
/// (after 30 s, so that a transport that serialises requests fails instead of hanging)
/// a 500 "alone".
void answerOnlyTwoTogether(support::HttpsServer& server) {
  // Shared pointers let the handler, which is copied into the server, share one counter and lock
  // between calls. Each arrival counts itself, wakes the other and waits until the count reaches
  // 2.
  auto mutex = std::make_shared<std::mutex>();
  auto bothArrived = std::make_shared<std::condition_variable>();
  auto arrived = std::make_shared<int>(0);
  server.on("GET", "/query", [=](const support::ReceivedRequest&) {
    std::unique_lock lock(*mutex);
    ++*arrived;
    bothArrived->notify_all();
    const bool together =
        bothArrived->wait_for(lock, std::chrono::seconds(30), [&] { return *arrived == 2; });
    support::Reply reply;
    reply.status = together ? 200 : 500;
    reply.body = together ? "together" : "alone";
    return reply;
  });
}

// The request is taken by value so the coroutine frame holds it for as long as the transfer is
// suspended.
platform::Task<Response> sendOnLoop(Request r, platform::TransferLoop& loop) {
  co_return co_await transport().sendAsync(r, loop);
}

// Both requests must be waiting at /query together to get "together". The second reaches it only
// after a 302, so the loop must keep one transfer in flight while the other follows its redirect.
// If the transfers ran one after the other, the first would wait 30 s and get 500 "alone".
TEST_F(Http, OneLoopKeepsTheTransfersOfItsCoroutinesInFlightTogether) {
  support::HttpsServer server;
  answerOnlyTwoTogether(server);
  // The second request goes through a redirect first.
  server.on("GET", "/moved", [&server](const support::ReceivedRequest&) {
    support::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", server.url("/query?q=c")}};
    return reply;
  });

  platform::TransferLoop loop(support::noStop());
  std::vector<platform::Task<Response>> tasks;
  tasks.push_back(sendOnLoop(request("GET", server.url("/query?q=a")), loop));
  tasks.push_back(sendOnLoop(request("GET", server.url("/moved")), loop));
  loop.runAll(tasks);

  for (platform::Task<Response>& task : tasks)
    EXPECT_EQ(describe(task.take()),
              describe(made(Response::Outcome::Answer, 200, "together", "")));
}

platform::Task<bool> interruptedOnLoop(platform::Transport& stoppable, std::string url,
                                       platform::TransferLoop& loop) {
  // Kept as a local so the request outlives the co_await.
  const Request get = request("GET", url);
  const Response response = co_await stoppable.sendAsync(get, loop);
  co_return response.failure == Response::Failure::Interrupted;
}

platform::Task<bool> pauseCutShort(platform::TransferLoop& loop) {
  // pause yields false when cut short, so this task returns true only when the stop ends the 60 s
  // wait.
  co_return !co_await loop.pause(std::chrono::seconds(60));
}

TEST_F(Http, AStopEndsTheTransfersAndPausesOfALoopAtOnce) {
  SlowServer silent({}, std::chrono::milliseconds(0));
  platform::StopSignal stop;
  const std::unique_ptr<platform::Transport> stoppable = support::makeTestTransport({}, stop);
  // The stop is requested only after the silent server has read the request, so the transfer is
  // really in flight when SIGTERM arrives.
  std::thread stopper([&] {
    while (!silent.received())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request(SIGTERM);
  });
  platform::TransferLoop loop(stop);
  std::vector<platform::Task<bool>> tasks;
  tasks.push_back(interruptedOnLoop(*stoppable, silent.url(), loop));
  tasks.push_back(pauseCutShort(loop));
  const auto started = std::chrono::steady_clock::now();
  loop.runAll(tasks);
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();

  EXPECT_TRUE(tasks[0].take()) << "the transfer is interrupted";
  EXPECT_TRUE(tasks[1].take()) << "the pause says it was cut short";
  EXPECT_LT(took, std::chrono::seconds(10)) << "neither the 60 s pause nor the idle limit";
}

// Pausing 5 ms at a time on the loop keeps the loop driving the other tasks while this one polls
// received().
platform::Task<void> untilReceived(const SlowServer& server, platform::TransferLoop& loop) {
  while (!server.received())
    co_await loop.pause(std::chrono::milliseconds(5));
}

TEST_F(Http, ATaskDestroyedWhileWaitingLeavesNothingOfItInItsLoop) {
  SlowServer silent({}, std::chrono::milliseconds(0));
  support::HttpsServer server;
  server.reply("GET", "/after", 200, "after");
  platform::TransferLoop loop(support::noStop());
  {
    // start() begins both tasks without driving them; run() then drives the loop until the server
    // has the request. Leaving the scope destroys the in-flight transfer and the 60 s pause while
    // both wait.
    platform::Task<Response> inFlight = sendOnLoop(request("GET", silent.url()), loop);
    platform::Task<bool> paused = pauseCutShort(loop);
    inFlight.start();
    paused.start();
    loop.run(untilReceived(silent, loop));
  }

  const auto started = std::chrono::steady_clock::now();
  // The same loop must now finish a fresh request in under 10 s, so nothing of the two destroyed
  // tasks is left to wait for.
  const Response after = loop.run(sendOnLoop(request("GET", server.url("/after")), loop));
  EXPECT_EQ(describe(after), describe(made(Response::Outcome::Answer, 200, "after", "")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "the destroyed pause is no longer waited for";
}

TEST_F(Http, TunnelsHttpsThroughTheProxyOfItsSettingsNeverThatOfTheEnvironment) {
  support::HttpsServer server;
  server.reply("GET", "/via-proxy", 200, "tunnelled");
  ConnectRelay proxy;
  // Nothing listens there: a transport that read the environment would fail.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closedPort());
  // Every environment proxy points at a closed port, so any transport that used them would fail to
  // connect.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy"})
    setenv(name, nowhere.c_str(), 1);
  const std::string url = server.urlFor("localhost", "/via-proxy");

  const Response direct = send(request("GET", url));
  platform::CurlSettings settings;
  settings.trustStore.file = support::testCaFile();
  // The scheme's own proxy wins over settings.proxy.all, which also points nowhere.
  settings.proxy.https = "http://127.0.0.1:" + std::to_string(proxy.port());
  settings.proxy.all = nowhere;
  const Response tunnelled =
      platform::makeCurlTransport(settings, support::noStop())->send(request("GET", url));
  // Unset before the checks, so a failing EXPECT cannot leave the variables set for later tests.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy"})
    unsetenv(name);

  EXPECT_EQ(describe(direct), describe(made(Response::Outcome::Answer, 200, "tunnelled", "")));
  EXPECT_EQ(describe(tunnelled), describe(made(Response::Outcome::Answer, 200, "tunnelled", "")));
  // The CONNECT line names the host as written in the URL, localhost, with the server's port.
  EXPECT_EQ(proxy.requestLine(),
            "CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1");
}

TEST(ProxySettings, ChoosesTheProxyOfAScheme) {
  const platform::ProxySettings none;
  // An own field left unset falls back to all, while one set to an empty string means no proxy
  // even when all is set, as the last two rows show.
  const platform::ProxySettings all{.https = {}, .http = {}, .all = "http://all", .none = {}};
  const platform::ProxySettings own{
      .https = "http://secure", .http = "", .all = "http://all", .none = {}};
  const struct {
    const char* name;
    const platform::ProxySettings& proxy;
    const char* scheme;
    std::string expected;
  } cases[] = {
      {"none set", none, "https", ""},
      {"only all_proxy", all, "https", "http://all"},
      {"only all_proxy, http", all, "http", "http://all"},
      {"the scheme's own first", own, "https", "http://secure"},
      {"an empty own one means none", own, "http", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.proxy.forScheme(c.scheme), c.expected);
  }
}

// With a 2 s idle limit the silent server fails the request as Broken, with a French message
// naming HTTP_TIMEOUT. The trickle sends 9 pieces 300 ms apart, 2.7 s in all, but never goes 2 s
// without a byte, so it succeeds with "slowly".
TEST_F(Http, ARequestFailsAfterTheIdleLimitWithoutAByteButNotWhileBytesFlow) {
  const auto transport = support::makeTestTransport(
      {.connect = std::chrono::seconds(30), .idle = std::chrono::seconds(2)});
  {
    SlowServer silent({}, std::chrono::milliseconds(0));
    const Response response = transport->send(request("GET", silent.url()));
    EXPECT_EQ(response.outcome, Response::Outcome::Failure) << describe(response);
    EXPECT_EQ(response.failure, Response::Failure::Broken);
    EXPECT_EQ(response.error, "GET " + platform::schemeAndHost(silent.url()) +
                                  ": aucun octet reçu en 2 s (HTTP_TIMEOUT)");
  }
  // Longer in all than the idle limit, but never long without a byte.
  SlowServer trickle(
      {"HTTP/1.1 200 OK\r\n", "Content-Length: 6\r\n", "\r\n", "s", "l", "o", "w", "l", "y"},
      std::chrono::milliseconds(300));
  const Response response = transport->send(request("GET", trickle.url()));
  EXPECT_EQ(describe(response), describe(made(Response::Outcome::Answer, 200, "slowly", "")));
}

/// Room for one 1 MiB body at a time in all, and an idle limit shorter than the waits.
platform::CurlLimits oneBodyAtATime() {
  platform::CurlLimits limits;
  limits.idle = std::chrono::seconds(1);
  limits.bodyBytes = std::size_t{1} << 20;
  // The held bodies may total no more than one body's limit, and the 1 s idle limit is shorter
  // than the waits the tests below force.
  limits.heldBodiesBytes = limits.bodyBytes;
  return limits;
}

/// Sends `url` through `through` once `after` has ended, and notes its path in `ended`.
platform::Task<Response> sendAfter(platform::Transport& through, std::string url,
                                   platform::Task<void> after, std::vector<std::string>& ended,
                                   platform::TransferLoop& loop) {
  // Awaiting after first delays the start of this transfer until that task ends.
  co_await std::move(after);
  const Request get = request("GET", url);
  Response response = co_await through.sendAsync(get, loop);
  // The end is recorded without the query, and only after the transfer ends, so ended gives the
  // order in which transfers finished.
  ended.push_back(platform::schemeHostAndPath(url));
  co_return response;
}

platform::Task<void> atOnce() {
  co_return;
}

platform::Task<void> afterTheFirstBytes(const SlowServer& server, platform::TransferLoop& loop) {
  while (!server.received())
    co_await loop.pause(std::chrono::milliseconds(5));
  // The extra 900 ms lets the trickling answer start its body and hold the room before this
  // transfer starts.
  co_await loop.pause(std::chrono::milliseconds(900));
}

// The trickle's 19 pieces take about 2.85 s. The 512 KiB answer must wait for it, and that wait
// must not count toward the 1 s idle limit. The expected order puts the trickle first. Its path
// from schemeHostAndPath drops the k query.
TEST_F(Http, ATransferThatFindsNoRoomWaitsForItWithoutTimingOut) {
  const auto limited = support::makeTestTransport(oneBodyAtATime());
  // 2.5 s of body a byte at a time: it holds the room, never idle for 1 s.
  std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\n", "Content-Length: 16\r\n", "\r\n"};
  pieces.insert(pieces.end(), 16, "x");
  SlowServer trickle(pieces, std::chrono::milliseconds(150));
  support::HttpsServer server;
  server.reply("GET", "/large", 200, std::string(std::size_t{512} << 10, 'y'));

  platform::TransferLoop loop(support::noStop());
  std::vector<std::string> ended;
  std::vector<platform::Task<Response>> tasks;
  tasks.push_back(sendAfter(*limited, trickle.url(), atOnce(), ended, loop));
  tasks.push_back(
      sendAfter(*limited, server.url("/large"), afterTheFirstBytes(trickle, loop), ended, loop));
  loop.runAll(tasks);

  EXPECT_EQ(describe(tasks[0].take()),
            describe(made(Response::Outcome::Answer, 200, std::string(16, 'x'), "")));
  const Response large = tasks[1].take();
  EXPECT_TRUE(large.isSuccess()) << describe(large);
  EXPECT_EQ(large.body.size(), std::size_t{512} << 10);
  EXPECT_EQ(ended, (std::vector<std::string>{platform::schemeHostAndPath(trickle.url()),
                                             server.url("/large")}))
      << "the large answer waits for the room the trickling one holds";
}

// Six 700 KiB bodies: any two exceed the 1 MiB of room, so they must take turns, and every one
// must still succeed whole.
TEST_F(Http, TransfersTooLargeTogetherForTheRoomAllEndOneAfterTheOther) {
  const auto limited = support::makeTestTransport(oneBodyAtATime());
  support::HttpsServer server;
  server.reply("GET", "/large", 200, std::string(std::size_t{700} << 10, 'y'));

  platform::TransferLoop loop(support::noStop());
  std::vector<std::string> ended;
  std::vector<platform::Task<Response>> tasks;
  for (int i = 0; i < 6; ++i)
    tasks.push_back(sendAfter(*limited, server.url("/large"), atOnce(), ended, loop));
  loop.runAll(tasks);

  for (platform::Task<Response>& task : tasks) {
    const Response response = task.take();
    EXPECT_TRUE(response.isSuccess()) << describe(response);
    EXPECT_EQ(response.body.size(), std::size_t{700} << 10);
  }
}

// The trickle's 100 pieces 200 ms apart would take about 20 s. The stop comes 1.5 s after the
// large request reaches its server, while that transfer waits for room. Both transfers must end
// Interrupted.
TEST_F(Http, AStopEndsATransferThatWaitsForRoom) {
  platform::StopSignal stop;
  const auto limited = support::makeTestTransport(oneBodyAtATime(), stop);
  std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\n", "Content-Length: 100\r\n", "\r\n"};
  pieces.insert(pieces.end(), 100, "x");
  SlowServer trickle(pieces, std::chrono::milliseconds(200));
  support::HttpsServer server;
  std::atomic<bool> largeArrived = false;
  server.on("GET", "/large", [&](const support::ReceivedRequest&) {
    largeArrived = true;
    support::Reply reply;
    reply.body = std::string(std::size_t{512} << 10, 'y');
    return reply;
  });
  std::thread stopper([&] {
    while (!largeArrived)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop.request(SIGTERM);
  });

  platform::TransferLoop loop(stop);
  std::vector<std::string> ended;
  std::vector<platform::Task<Response>> tasks;
  tasks.push_back(sendAfter(*limited, trickle.url(), atOnce(), ended, loop));
  tasks.push_back(
      sendAfter(*limited, server.url("/large"), afterTheFirstBytes(trickle, loop), ended, loop));
  const auto started = std::chrono::steady_clock::now();
  loop.runAll(tasks);
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();

  for (platform::Task<Response>& task : tasks)
    EXPECT_EQ(task.take().failure, Response::Failure::Interrupted);
  EXPECT_LT(took, std::chrono::seconds(10)) << "not the 20 s of the trickling answer";
}

// A stop during a blocking send ends it with the French SIGTERM message. The later send on the
// same transport fails with the same message, so a stop stays in effect for every later request.
TEST_F(Http, AStopAbortsTheTransferInFlightAndEveryLaterOne) {
  SlowServer silent({}, std::chrono::milliseconds(0));
  platform::StopSignal stop;
  const std::unique_ptr<platform::Transport> stoppable = support::makeTestTransport({}, stop);
  std::thread stopper([&] {
    while (!silent.received())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request(SIGTERM);
  });
  const auto started = std::chrono::steady_clock::now();
  const Response response = stoppable->send(request("GET", silent.url()));
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  const std::string interrupted =
      "GET " + platform::schemeAndHost(silent.url()) + ": interrompu par SIGTERM";
  EXPECT_EQ(describe(response), describe(made(Response::Outcome::Failure, 0, "", interrupted)));
  EXPECT_EQ(response.failure, Response::Failure::Interrupted);
  EXPECT_LT(took, std::chrono::seconds(10)) << "not the 60 s idle limit";

  const Response later = stoppable->send(request("GET", silent.url()));
  EXPECT_EQ(describe(later), describe(made(Response::Outcome::Failure, 0, "", interrupted)));
}

} // namespace
