/*
 * Runs an in-process HTTPS test server on a loopback port, and builds a libcurl transport that
 * trusts its CA. One process-wide test CA, written to a temporary PEM file, signs a fresh
 * certificate for each server, and the key files live only while the server loads them. Every
 * request goes through Impl::dispatch, which records it under a mutex, notes its socket and client
 * address, and picks a handler by method and path without the query, answering 404 when none
 * matches. The constructor binds, starts the listening thread and waits until it runs; the
 * destructor stops the server, shuts down remembered keep-alive sockets still tied to it and joins
 * the thread.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/text.hpp"
#include "sandbox/certs.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

/// A fresh directory under the system's temporary directory, removed with its files.
class TempDir {
public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created path; on
    // failure it throws before path_ is set.
    std::string pattern = (fs::temp_directory_path() / "flb-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // Removal errors are ignored, so the destructor does not throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  fs::path path_;
};

struct TestCa {
  sandbox::CertificateAuthority authority;
  TempDir dir;
  std::string file = dir.file("ca.pem");
  TestCa() { sandbox::writeFile(file, authority.certificatePem()); }
};

// A function-local static: the CA and its file are created on first use and shared by every server
// of the process.
TestCa& testCa() {
  static TestCa ca;
  return ca;
}

/// An SSL server for the names; the key files only live while the server loads them.
std::unique_ptr<httplib::SSLServer> makeServer(const std::vector<std::string>& dnsNames) {
  const sandbox::KeyPair pair = testCa().authority.issue(dnsNames);
  // The directory is removed on return, deleting the certificate and key files once the server has
  // loaded them.
  const TempDir dir;
  const std::string cert = dir.file("server.pem");
  const std::string key = dir.file("server.key");
  sandbox::writeFile(cert, pair.certificatePem);
  sandbox::writeFile(key, pair.privateKeyPem);
  auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  // is_valid is false when the certificate or key failed to load, and that case becomes an
  // exception.
  if (!server->is_valid())
    throw std::runtime_error("test HTTPS server: bad certificate");
  return server;
}

Reply replyWith(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Returns the IPv4 local port of a socket, or -1 when it cannot be read or is not IPv4; the
// destructor compares it with the server's port.
int localPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  return address.sin_family == AF_INET ? ntohs(address.sin_port) : -1;
}

// Formats the peer as "address:port", the same form record builds from remote_addr and
// remote_port, so the two can be compared; empty on failure or for non-IPv4.
std::string peerOf(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET) {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

ReceivedRequest record(const httplib::Request& request) {
  ReceivedRequest received;
  received.method = request.method;
  received.target = request.target;
  received.headers.assign(request.headers.begin(), request.headers.end());
  received.body = request.body;
  received.connection = request.remote_addr + ":" + std::to_string(request.remote_port);
  return received;
}

void answer(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers)
    response.set_header(name, value);
  if (!reply.breakBodyAfter) {
    response.set_content(reply.body, reply.contentType.c_str());
    return;
  }
  // cut never exceeds the body size; a 100-byte body with breakBodyAfter 40 announces 100 bytes
  // but sends 40.
  const std::size_t cut = std::min(*reply.breakBodyAfter, reply.body.size());
  response.set_content_provider(
      reply.body.size(), reply.contentType.c_str(),
      [body = reply.body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= cut)
          return false; // returning false drops the connection
        // Everything from offset up to cut goes out in one write, so the following call finds
        // offset at cut.
        sink.write(body.data() + offset, cut - offset);
        return true;
      });
}

} // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::equalsIgnoringCase(key, name))
      return value;
  }
  return std::nullopt;
}

const std::string& testCaFile() {
  return testCa().file;
}

const platform::StopSignal& noStop() {
  static const platform::StopSignal never;
  return never;
}

std::unique_ptr<platform::Transport> makeTestTransport(platform::CurlLimits limits,
                                                       const platform::StopSignal& stop) {
  platform::CurlSettings settings;
  settings.limits = limits;
  // The trust store holds only the test CA file, so the transport accepts certificates signed by
  // this CA.
  settings.trustStore.file = testCaFile();
  return platform::makeCurlTransport(std::move(settings), stop);
}

struct HttpsServer::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stopped{false};
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<ReceivedRequest> received;
  std::set<std::pair<int, std::string>> connections; ///< socket and client "address:port"

  void dispatch(const httplib::Request& request, httplib::Response& response) {
    // The request is recorded and its handler copied out under the lock, and the handler runs
    // after the lock is released, so it may block without holding up other requests or requests().
    ReceivedRequest incoming = record(request);
    Handler handler;
    {
      const std::lock_guard guard(mutex);
      received.push_back(incoming);
      // The socket number is kept with the client address so the destructor can shut this
      // connection down; a request without SSL adds nothing.
      if (request.ssl != nullptr)
        connections.emplace(SSL_get_fd(request.ssl), incoming.connection);
      // Handlers are keyed by method and path without the query; "/endpoint/v1/endpoints?page=2"
      // finds the handler for "/endpoint/v1/endpoints".
      const std::string path = incoming.target.substr(0, incoming.target.find('?'));
      const auto found = handlers.find({incoming.method, path});
      if (found != handlers.end())
        handler = found->second;
    }
    answer(handler ? handler(incoming) : replyWith(404, ""), response);
  }
};

HttpsServer::HttpsServer(std::vector<std::string> dnsNames) : impl_(std::make_unique<Impl>()) {
  impl_->server = makeServer(dnsNames);
  httplib::SSLServer& server = *impl_->server;
  // A high keep-alive count and a 60-second timeout keep a client's connection open across many
  // requests.
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(60);
  server.set_tcp_nodelay(true); // answers go out whole, without a delayed-ACK stall
  const auto dispatch = [impl = impl_.get()](const httplib::Request& request,
                                             httplib::Response& response) {
    impl->dispatch(request, response);
  };
  // Each method registers the pattern ".*", so every request reaches dispatch, which does the
  // routing itself.
  server.Get(".*", dispatch);
  server.Post(".*", dispatch);
  server.Put(".*", dispatch);
  server.Patch(".*", dispatch);
  server.Delete(".*", dispatch);
  server.Options(".*", dispatch);
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0)
    throw std::runtime_error("test HTTPS server: cannot bind");
  // stopped is set when listen_after_bind returns, so the wait below also ends if listening fails
  // at once.
  impl_->thread = std::thread([&server, impl = impl_.get()] {
    server.listen_after_bind();
    impl->stopped = true;
  });
  // Polls every millisecond, so the constructor returns only once the server runs or has already
  // stopped.
  while (!server.is_running() && !impl_->stopped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsServer::~HttpsServer() {
  impl_->server->stop();
  // Workers wait on kept-alive connections until they time out; shutting the
  // sockets down ends the wait. A socket number is only touched while it still
  // carries the same connection to this server's port.
  for (const auto& [socket, client] : impl_->connections) {
    if (localPort(socket) == impl_->port && peerOf(socket) == client)
      shutdown(socket, SHUT_RDWR);
  }
  // The join follows the shutdowns so that the listening thread can finish once its workers are
  // released.
  impl_->thread.join();
}

int HttpsServer::port() const {
  return impl_->port;
}

std::string HttpsServer::url(std::string_view pathAndQuery) const {
  return urlFor("127.0.0.1", pathAndQuery);
}

std::string HttpsServer::urlFor(std::string_view host, std::string_view pathAndQuery) const {
  return "https://" + std::string(host) + ":" + std::to_string(impl_->port) +
         std::string(pathAndQuery);
}

void HttpsServer::on(std::string method, std::string path, Handler handler) {
  const std::lock_guard guard(impl_->mutex);
  // Assigning by key replaces an earlier handler for the same method and path.
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpsServer::reply(std::string method, std::string path, int status, std::string body) {
  on(std::move(method), std::move(path),
     [status, body = std::move(body)](const ReceivedRequest&) { return replyWith(status, body); });
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
  const std::lock_guard guard(impl_->mutex);
  // Returns a copy taken under the lock, a snapshot while the server may keep appending.
  return impl_->received;
}

} // namespace support
