#pragma once
// The sandbox's HTTP CONNECT proxy: the program under test reaches every outside
// host through it (HTTPS_PROXY). Each accepted tunnel is relayed to the one
// internal TLS server; the server learns which tunnel a request came through from
// the source port of the relayed connection. A request sent to the proxy in plain
// HTTP (http_proxy) is not relayed anywhere: it goes to a handler of its own, so
// that what a client would send in clear shows, and never leaves the machine.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/exchange.hpp"

namespace sandbox {

/// One CONNECT tunnel as the internal server sees it.
struct TunnelInfo {
  std::uint64_t id = 0; ///< 1, 2, 3... in order of acceptance
  std::string host;     ///< the host named in CONNECT, without port
};

/// A plain-HTTP request as the proxy received it (absolute-form target).
struct PlainRequest {
  std::string method;
  std::string host;   ///< from the URL, without a port 80
  std::string target; ///< path and query
  HeaderList headers;
  std::string body;
};

class ConnectProxy {
public:
  using HostFilter = std::function<bool(const std::string& host)>;
  using PlainHandler = std::function<Reply(const PlainRequest&)>;

  /// Tunnels go to 127.0.0.1:`targetPort` for hosts that `knows` accepts, on port 443;
  /// plain-HTTP requests are answered by `plain`.
  ConnectProxy(HostFilter knows, int targetPort, PlainHandler plain);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  /// Listens on a free loopback port and returns it; throws std::runtime_error on failure.
  int start();
  /// Closes the listener and every tunnel, and waits for the relay threads.
  void stop();

  /// The tunnel whose relayed connection has `sourcePort` as its local port.
  std::optional<TunnelInfo> tunnelFor(int sourcePort) const;
  /// Ends the tunnel abruptly (TCP reset towards the client) and waits until it is gone.
  void resetTunnel(int sourcePort);

private:
  struct Tunnel;
  void acceptLoop();
  void serve(int clientFd);
  void answerPlain(int clientFd, const std::string& head, std::string body);
  void relay(Tunnel& tunnel);

  HostFilter knows_;
  PlainHandler plain_;
  int targetPort_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::uint64_t nextId_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable closed_;
  std::map<int, std::shared_ptr<Tunnel>> bySourcePort_;
  std::thread acceptThread_;
  std::vector<std::thread> workers_;
};

} // namespace sandbox
