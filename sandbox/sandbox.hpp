#pragma once
// The sandbox: fake Sophos Central, Salesforce and Teams over real HTTPS under
// their real host names, reached through an HTTP CONNECT proxy on a loopback
// port and trusted through a throwaway certificate authority.
//
//   sandbox::Sandbox box(sandbox::loadScenario("demo.json"), "state.json");
//   box.start();
//   box.writeCaFile("ca.pem");
//   // HTTPS_PROXY=box.proxyUrl() SSL_CERT_FILE=ca.pem fleetledgerbridge
//   for (const auto& r : box.requests()) ...

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/salesforce_org.hpp"
#include "sandbox/scenario.hpp"

namespace sandbox {

/// One request as received, with what became of it.
struct RecordedRequest {
  std::uint64_t connection = 0; ///< the CONNECT tunnel it came through; 0 for plain HTTP
  std::string scheme = "https"; ///< "http" for a request sent in clear through the proxy
  std::string host;
  std::string method;
  std::string target; ///< path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0; ///< 0 when the connection was reset
  /// "", "answer", "reset", "truncate", "stall", "oversized", "endless", "drip" or "latency"
  std::string fault;
  /// What the service made of a request it accepted (e.g. a card the flow fails on).
  std::string problem;
  /// When the sandbox had read the request, before any latency: what a server's rate
  /// limit counts.
  std::chrono::steady_clock::time_point receivedAt;

  std::string header(std::string_view name) const;
  /// The path without the query.
  std::string path() const;
};

class Sandbox {
public:
  /// `statePath` empty: the Salesforce records live in memory only.
  explicit Sandbox(Scenario scenario, std::string statePath = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// Starts the TLS server and the proxy; throws std::runtime_error on failure.
  void start();
  void stop();

  int proxyPort() const;
  /// http://127.0.0.1:<port>, the value for HTTPS_PROXY.
  std::string proxyUrl() const;
  const std::string& caCertificatePem() const;
  /// Writes the CA certificate, the file for SSL_CERT_FILE.
  void writeCaFile(const std::string& path) const;

  /// Every request received so far, in the order their handling ended.
  std::vector<RecordedRequest> requests() const;
  /// Called with each request once handled (e.g. to append it to a log file).
  void onRequest(std::function<void(const RecordedRequest&)> listener);
  /// Called with each request as it arrives, before any latency or fault: what a client
  /// is waiting on.
  void onArrival(std::function<void(const RecordedRequest&)> listener);
  /// The Salesforce records as they stand.
  std::vector<ObjectRecords> records() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A request as one line of JSON, and back.
std::string requestToJson(const RecordedRequest& request);
RecordedRequest requestFromJson(std::string_view line);

/// A readable listing of requests; with `bodies`, each body follows its line.
std::string requestsTable(const std::vector<RecordedRequest>& requests, bool bodies);

} // namespace sandbox
