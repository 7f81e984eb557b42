#include "sandbox/proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace sandbox {
namespace {

// Bounds how long the accept and relay loops take to notice stopping_ or a reset request.
constexpr int kPollIntervalMs = 20;
// Checked before each read, so a head found within the read that crosses this size is still
// accepted.
constexpr std::size_t kMaxHeadSize = 16 * 1024;
constexpr std::size_t kMaxPlainBody = 64 * 1024 * 1024;

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. The loop covers
// partial sends, and a zero or negative result counts as failure.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// Reads up to the blank line that ends a request head; `rest` gets any bytes after it.
std::optional<std::string> readHead(int fd, std::string& rest) {
  std::string data;
  char buffer[4096];
  while (data.size() < kMaxHeadSize) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0)
      return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
    if (auto end = data.find("\r\n\r\n"); end != std::string::npos) {
      rest = data.substr(end + 4);
      data.resize(end);
      return data;
    }
  }
  return std::nullopt;
}

struct Target {
  std::string method;
  std::string authority; ///< as written: host:port for CONNECT, a URL for plain HTTP
  std::string host;
  std::string port;
};

// Example: "CONNECT host.test:443 HTTP/1.1" gives method CONNECT, host host.test and port 443.
// rfind takes the last colon. host and port are only used for CONNECT, and a line without a space
// leaves method empty.
Target parseRequestLine(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  Target t;
  auto sp = line.find(' ');
  if (sp == std::string_view::npos)
    return t;
  t.method = line.substr(0, sp);
  std::string_view authority = line.substr(sp + 1);
  authority = authority.substr(0, authority.find(' '));
  t.authority = authority;
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos)
    return t;
  t.host = authority.substr(0, colon);
  t.port = authority.substr(colon + 1);
  return t;
}

// The relay forwards small TLS records as they come: no waiting to coalesce them.
void sendAtOnce(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns -1 on failure, which serve answers with 502.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  sendAtOnce(fd);
  return fd;
}

// The port in host byte order. It gives the listener's kernel-chosen port and a tunnel's source
// port, the peer port the internal server sees.
int localPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

/// Closing with a zero linger time sends a TCP reset instead of an orderly end.
void closeWithReset(int fd) {
  // Linger on with a zero timeout.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Skips the request line. The last line has no CRLF because readHead cut the head before the blank
// line, so it runs to the end. Lines without a colon are dropped, names keep their case and
// leading spaces of values are trimmed.
HeaderList parseHeaders(std::string_view head) {
  HeaderList headers;
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos) {
    start += 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
      headers.emplace_back(line.substr(0, colon), value);
    }
    start = end;
  }
  return headers;
}

/// Reads the rest of a body whose first bytes are `body`, up to its Content-Length.
bool readBody(int fd, const HeaderList& headers, std::string& body) {
  std::size_t length = 0;
  for (const auto& [name, value] : headers)
    if (equalsIgnoringCase(name, "Content-Length"))
      length = std::stoul(value);
  if (length > kMaxPlainBody)
    return false;
  char buffer[16 * 1024];
  while (body.size() < length) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0)
      return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      return false;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  body.resize(length);
  return true;
}

// The status line carries no reason phrase. Content-Length always comes from the body, and
// Connection: close matches the socket being closed after this one answer.
std::string httpAnswer(const Reply& reply) {
  std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " \r\n";
  for (const auto& [name, value] : reply.headers)
    answer.append(name).append(": ").append(value).append("\r\n");
  if (!reply.contentType.empty())
    answer.append("Content-Type: ").append(reply.contentType).append("\r\n");
  answer.append("Content-Length: ").append(std::to_string(reply.body.size()));
  answer.append("\r\nConnection: close\r\n\r\n").append(reply.body);
  return answer;
}

const std::string_view kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

} // namespace

// Shared by serve, the map and resetTunnel. resetRequested is atomic because relay reads it
// without the lock; closed is guarded by mutex_ and waited on through closed_.
struct ConnectProxy::Tunnel {
  TunnelInfo info;
  int clientFd = -1;
  int serverFd = -1;
  int sourcePort = 0;
  std::atomic<bool> resetRequested{false};
  bool closed = false;
};

ConnectProxy::ConnectProxy(HostFilter knows, int targetPort, PlainHandler plain)
    : knows_(std::move(knows)), plain_(std::move(plain)), targetPort_(targetPort) {}

// Joins every thread before the members they use are destroyed.
ConnectProxy::~ConnectProxy() {
  stop();
}

// The zeroed address leaves port 0, so the kernel picks a free port, read back with localPort.
int ConnectProxy::start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0)
    throw std::runtime_error("proxy: socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0)
    throw std::runtime_error(std::string("proxy: cannot listen: ") + std::strerror(errno));
  int port = localPort(listenFd_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return port;
}

void ConnectProxy::stop() {
  // Makes stop idempotent. The accept thread is joined before workers_ is taken, so no worker is
  // added after the swap. A worker still in readHead can delay the join by up to 10 s.
  if (stopping_.exchange(true))
    return;
  if (acceptThread_.joinable())
    acceptThread_.join();
  if (listenFd_ >= 0)
    ::close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers)
    worker.join();
}

void ConnectProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The timeout lets stopping_ be rechecked every interval. Every connection adds a thread to
    // workers_, and they are joined only in stop.
    if (::poll(&p, 1, kPollIntervalMs) <= 0)
      continue;
    int clientFd = ::accept(listenFd_, nullptr, nullptr);
    if (clientFd < 0)
      continue;
    sendAtOnce(clientFd);
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, clientFd] { serve(clientFd); });
  }
}

void ConnectProxy::serve(int clientFd) {
  std::string rest;
  std::optional<std::string> head = readHead(clientFd, rest);
  Target target = head ? parseRequestLine(*head) : Target{};
  if (head && target.method != "CONNECT" && target.authority.starts_with("http://")) {
    answerPlain(clientFd, *head, std::move(rest));
    return;
  }
  // Other proxy requests and unknown hosts look like an unreachable host.
  if (!head || target.method != "CONNECT" || target.port != "443" || !knows_(target.host)) {
    // With no head (timeout or early close), the socket is closed without an answer.
    if (head)
      sendAll(clientFd, kBadGateway);
    ::close(clientFd);
    return;
  }
  int serverFd = connectLoopback(targetPort_);
  if (serverFd < 0) {
    sendAll(clientFd, kBadGateway);
    ::close(clientFd);
    return;
  }
  auto tunnel = std::make_shared<Tunnel>();
  tunnel->clientFd = clientFd;
  tunnel->serverFd = serverFd;
  tunnel->sourcePort = localPort(serverFd);
  tunnel->info.host = target.host;
  {
    std::lock_guard lock(mutex_);
    tunnel->info.id = nextId_++;
    bySourcePort_[tunnel->sourcePort] = tunnel;
  }
  // Bytes that arrived with the CONNECT head go to the server first, keeping their order.
  if (sendAll(clientFd, "HTTP/1.1 200 Connection established\r\n\r\n") &&
      (rest.empty() || sendAll(serverFd, rest)))
    relay(*tunnel);
  if (tunnel->resetRequested)
    closeWithReset(clientFd);
  else
    ::close(clientFd);
  ::close(serverFd);
  std::lock_guard lock(mutex_);
  tunnel->closed = true;
  auto it = bySourcePort_.find(tunnel->sourcePort);
  // Erased only if the entry is still this tunnel, since a newer tunnel may reuse the same source
  // port once this socket is closed.
  if (it != bySourcePort_.end() && it->second == tunnel)
    bySourcePort_.erase(it);
  // Wakes resetTunnel, which waits for closed under the same mutex.
  closed_.notify_all();
}

void ConnectProxy::answerPlain(int clientFd, const std::string& head, std::string body) {
  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  std::string_view url = line.substr(line.find(' ') + 1);
  url = url.substr(0, url.find(' '));
  url.remove_prefix(std::string_view("http://").size());
  PlainRequest request;
  request.method = line.substr(0, line.find(' '));
  std::size_t slash = url.find('/');
  request.host = url.substr(0, slash);
  if (request.host.ends_with(":80"))
    request.host.resize(request.host.size() - 3);
  request.target = slash == std::string_view::npos ? "/" : url.substr(slash);
  request.headers = parseHeaders(head);
  if (readBody(clientFd, request.headers, body)) {
    request.body = std::move(body);
    sendAll(clientFd, httpAnswer(plain_(request)));
  }
  ::close(clientFd);
}

void ConnectProxy::relay(Tunnel& tunnel) {
  char buffer[16 * 1024];
  pollfd fds[2] = {{tunnel.clientFd, POLLIN, 0}, {tunnel.serverFd, POLLIN, 0}};
  // Ends on a poll error, on EOF or an error from either side, or on a failed send. The flags are
  // rechecked at least once per poll interval.
  while (!stopping_ && !tunnel.resetRequested) {
    int ready = ::poll(fds, 2, kPollIntervalMs);
    if (ready < 0)
      return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0)
        continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        return;
      if (!sendAll(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n))))
        return;
    }
  }
}

// Returns a copy of the info; nullopt once serve has removed the tunnel.
std::optional<TunnelInfo> ConnectProxy::tunnelFor(int sourcePort) const {
  std::lock_guard lock(mutex_);
  auto it = bySourcePort_.find(sourcePort);
  if (it == bySourcePort_.end())
    return std::nullopt;
  return it->second->info;
}

void ConnectProxy::resetTunnel(int sourcePort) {
  std::unique_lock lock(mutex_);
  auto it = bySourcePort_.find(sourcePort);
  if (it == bySourcePort_.end())
    return;
  // The copy keeps the Tunnel alive after serve erases it. The wait releases mutex_, letting serve
  // take it to set closed; an unknown port returns at once.
  std::shared_ptr<Tunnel> tunnel = it->second;
  tunnel->resetRequested = true;
  closed_.wait(lock, [&] { return tunnel->closed; });
}

} // namespace sandbox
