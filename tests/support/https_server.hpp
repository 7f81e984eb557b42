#pragma once
// An in-process HTTPS server for request-level tests. It listens on 127.0.0.1 on an
// ephemeral port with a certificate signed by the test CA, records every request it
// receives and answers through handlers installed per method and path.
//
//   auto transport = support::makeTestTransport(); // trusts the servers' CA
//   support::HttpsServer server;
//   server.reply("GET", "/v1/items", 200, R"({"items":[]})");
//   ... send requests to server.url("/v1/items?page=1") ...
//   EXPECT_EQ(server.requests().at(0).target, "/v1/items?page=1");

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/curl_transport.hpp"

namespace support {

/// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string target; ///< path with query, as sent
  /// Headers sorted by name, case-insensitively (the server library keeps no other order).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string connection; ///< "address:port" of the client: one value per TCP connection

  /// The first value of a header (name compared case-insensitively), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

/// What a handler answers.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers; ///< e.g. {"Location", url}
  /// When set, the answer announces the whole body but the connection is dropped after
  /// this many bytes of it.
  std::optional<std::size_t> breakBodyAfter;
};

/// Answers a request; runs on a server thread and may block (to hold requests in flight).
using Handler = std::function<Reply(const ReceivedRequest&)>;

/// The PEM file of the test CA that signs every server certificate of the process.
const std::string& testCaFile();

/// A stop signal that nobody requests.
const platform::StopSignal& noStop();

/// The libcurl transport trusting the test CA only and reaching the loopback servers
/// directly (no proxy), with `limits`, stopped by `stop`.
std::unique_ptr<platform::Transport> makeTestTransport(platform::CurlLimits limits = {},
                                                       const platform::StopSignal& stop = noStop());

class HttpsServer {
public:
  /// Starts serving at once, with a certificate for `dnsNames` and 127.0.0.1.
  explicit HttpsServer(std::vector<std::string> dnsNames = {"localhost"});
  /// Stops the server; handlers still blocked at that moment must be released first.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const;
  /// "https://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "") const;
  /// "https://<host>:<port>" followed by `pathAndQuery` (host e.g. "localhost").
  std::string urlFor(std::string_view host, std::string_view pathAndQuery = "") const;

  /// Installs the handler for a method and a path (without query); replaces an earlier one.
  /// A request that no handler takes is answered 404 with an empty body.
  void on(std::string method, std::string path, Handler handler);
  /// Installs a handler that always gives this status and body.
  void reply(std::string method, std::string path, int status, std::string body);

  /// Every request received so far, in order of arrival.
  std::vector<ReceivedRequest> requests() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace support
