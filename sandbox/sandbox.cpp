/*
 * Runs the sandbox: a TLS server on a loopback port that serves every known host under one
 * certificate, reached through a ConnectProxy that tunnels CONNECT requests to it and hands plain
 * HTTP requests to handlePlain. Each TLS request goes through Impl::handle: it is turned into a
 * ServiceRequest, matched to its tunnel by source port, announced to the arrival listener, checked
 * against the scenario's faults, delayed, and then reset, stalled, refused, answered by a fault or
 * answered by the services. Every outcome is appended to a shared log under one mutex, which also
 * guards the per-fault match counters and both listeners. start must run before any request
 * arrives, and stop may be called any number of times.
 */
#include "sandbox/sandbox.hpp"

#include <atomic>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>

#include "sandbox/certs.hpp"
#include "sandbox/encoding.hpp"
#include "sandbox/proxy.hpp"
#include "sandbox/reply_writer.hpp"
#include "sandbox/services.hpp"

namespace sandbox {
namespace {

// A Host header naming the default HTTPS port, as in "api.example:443", becomes the bare
// "api.example", so it compares equal to fault hosts and tunnel hosts; any other port, such as
// ":8443", is kept.
std::string withoutDefaultPort(std::string host) {
  if (host.ends_with(":443"))
    host.resize(host.size() - 4);
  return host;
}

/// The TLS server holding one certificate that names every served host.
std::unique_ptr<httplib::SSLServer> makeServer(const KeyPair& pair) {
  // The PEM text is read through memory BIOs, and the BIOs, certificate and key are all released
  // once the server has been built from them.
  BIO* certBio =
      BIO_new_mem_buf(pair.certificatePem.data(), static_cast<int>(pair.certificatePem.size()));
  BIO* keyBio =
      BIO_new_mem_buf(pair.privateKeyPem.data(), static_cast<int>(pair.privateKeyPem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!server->is_valid())
    throw std::runtime_error("sandbox: TLS server could not be set up");
  return server;
}

// How often a stalled request checks whether its client has hung up or the sandbox is stopping.
constexpr auto kStallPoll = std::chrono::milliseconds(20);

// Reset and Stall get their labels in handle before this is reached, and a latency-only fault
// never becomes the action, so the default names every remaining kind.
std::string faultName(Fault::Kind kind) {
  switch (kind) {
  case Fault::Kind::Truncate:
    return "truncate";
  case Fault::Kind::Oversized:
    return "oversized";
  case Fault::Kind::Endless:
    return "endless";
  case Fault::Kind::Echo:
    return "echo";
  case Fault::Kind::Drip:
    return "drip";
  default:
    return "answer";
  }
}

// An empty host or method matches any request, and the path prefix is tested against the target
// with its query, so an empty prefix matches every path.
bool matches(const Fault& fault, const ServiceRequest& request) {
  return (fault.host.empty() || fault.host == request.host) &&
         (fault.method.empty() || fault.method == request.method) &&
         request.target.starts_with(fault.pathPrefix);
}

} // namespace

// The first header whose name matches without regard to case wins; a missing header gives an empty
// string, which cannot be told apart from a header sent empty.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name))
      return value;
  return {};
}

// With no '?', find gives npos and substr returns the whole target.
std::string RecordedRequest::path() const {
  return target.substr(0, target.find('?'));
}

// The scenario member must be declared before the services member, because the services are built
// from the already-moved scenario.
struct Sandbox::Impl {
  Impl(Scenario s, std::string statePath)
      : scenario(std::move(s)), services(scenario, std::move(statePath)) {}

  void handle(const httplib::Request& req, httplib::Response& res);
  /// A request sent in clear: recorded, and answered by the service of its host if any.
  Reply handlePlain(const PlainRequest& plain);
  ServiceRequest serviceRequest(const httplib::Request& req) const;
  /// Added latency of every due fault, and the first due fault that changes the answer.
  struct DueFaults {
    int latencyMs = 0;
    std::optional<Fault> action;
  };
  DueFaults dueFaults(const ServiceRequest& request);
  static RecordedRequest recorded(const ServiceRequest& request,
                                  const std::optional<TunnelInfo>& tunnel);
  /// Holds the request unanswered until the client hangs up or the sandbox stops.
  void stall(int sourcePort);
  void record(RecordedRequest entry);

  Scenario scenario;
  Services services;
  CertificateAuthority authority;
  std::unique_ptr<httplib::SSLServer> server;
  std::unique_ptr<ConnectProxy> proxy;
  std::thread serverThread;
  int proxyPort = 0;
  // Guards stop against running twice, while stopping is the flag that handler threads read.
  bool running = false;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  // One counter per scenario fault, in scenario order, sized by the Sandbox constructor: the
  // number of requests each fault has matched so far.
  std::vector<int> faultMatches;
  std::vector<RecordedRequest> log;
  std::function<void(const RecordedRequest&)> listener;
  std::function<void(const RecordedRequest&)> arrivalListener;
};

// cpp-httplib stores the peer and local addresses among the headers, so they are dropped to keep
// only what the client sent.
ServiceRequest Sandbox::Impl::serviceRequest(const httplib::Request& req) const {
  ServiceRequest request;
  request.host = withoutDefaultPort(req.get_header_value("Host"));
  request.method = req.method;
  request.path = req.path;
  request.target = req.target;
  for (const auto& [name, value] : req.params)
    request.query.emplace(name, value);
  for (const auto& [name, value] : req.headers)
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
        name != "LOCAL_PORT")
      request.headers.emplace_back(name, value);
  request.body = req.body;
  return request;
}

// Handler threads run concurrently, so the counters are changed under the mutex. A counter grows
// on every match, even when appliesToMatch then skips the fault. For example, with faults [Latency
// 200 ms, Reset, Answer], all matching and applying, the result is 200 ms with Reset as the
// action, and the Answer's counter still counts.
Sandbox::Impl::DueFaults Sandbox::Impl::dueFaults(const ServiceRequest& request) {
  std::lock_guard lock(mutex);
  DueFaults due;
  for (std::size_t i = 0; i < scenario.faults.size(); ++i) {
    const Fault& fault = scenario.faults[i];
    if (!matches(fault, request))
      continue;
    if (!fault.appliesToMatch(++faultMatches[i]))
      continue;
    due.latencyMs += fault.latencyMs;
    if (!due.action && fault.kind != Fault::Kind::Latency)
      due.action = fault;
  }
  return due;
}

// The listener is copied under the lock and called outside it, because a listener that calls
// requests() would otherwise deadlock on the mutex.
void Sandbox::Impl::record(RecordedRequest entry) {
  std::function<void(const RecordedRequest&)> notify;
  {
    std::lock_guard lock(mutex);
    log.push_back(entry);
    notify = listener;
  }
  if (notify)
    notify(entry);
}

// receivedAt is taken here, before any latency sleep, and connection stays 0 when there is no
// tunnel.
RecordedRequest Sandbox::Impl::recorded(const ServiceRequest& request,
                                        const std::optional<TunnelInfo>& tunnel) {
  RecordedRequest entry;
  entry.connection = tunnel ? tunnel->id : 0;
  entry.host = request.host;
  entry.method = request.method;
  entry.target = request.target;
  entry.headers = request.headers;
  entry.body = request.body;
  entry.receivedAt = std::chrono::steady_clock::now();
  return entry;
}

// Ends when the tunnel is gone because the client hung up, or when stop has set stopping; either
// way the tunnel is then reset.
void Sandbox::Impl::stall(int sourcePort) {
  while (!stopping && proxy->tunnelFor(sourcePort))
    std::this_thread::sleep_for(kStallPoll);
  // At shutdown the client is still waiting: it gets a reset, never an answer.
  proxy->resetTunnel(sourcePort);
}

// The proxy's tunnel is found through the source port of its connection to this server, which
// gives both the connection number and the host named in CONNECT.
void Sandbox::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  ServiceRequest request = serviceRequest(req);
  std::optional<TunnelInfo> tunnel = proxy->tunnelFor(req.remote_port);
  RecordedRequest entry = recorded(request, tunnel);
  std::function<void(const RecordedRequest&)> arrived;
  {
    std::lock_guard lock(mutex);
    arrived = arrivalListener;
  }
  if (arrived)
    arrived(entry);
  // Faults are evaluated after the arrival listener has run, so that listener always sees the
  // request before any delay.
  DueFaults due = dueFaults(request);
  const std::optional<Fault>& fault = due.action;
  // "latency" is only a first label: a fault that changes the answer overwrites it with its own
  // name below.
  if (due.latencyMs > 0)
    entry.fault = "latency";
  // The scenario's base latency and every due fault's latency are added together, so a reset or
  // stall also comes after the delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(scenario.latencyMs + due.latencyMs));
  if (fault && fault->kind == Fault::Kind::Reset) {
    entry.fault = "reset";
    // A reset is logged with status 0, which is how requestsTable knows to show "reset".
    record(std::move(entry));
    proxy->resetTunnel(req.remote_port);
    return;
  }
  if (fault && fault->kind == Fault::Kind::Stall) {
    entry.fault = "stall";
    stall(req.remote_port);
    // A stalled request is logged only once its stall ends, so it comes after later requests in
    // the log.
    record(std::move(entry));
    return;
  }
  Reply reply;
  // 421 when the request came through no tunnel or its Host differs from the CONNECT host. Reset
  // and stall faults are checked before this test and still apply, but an answer fault does not.
  if (!tunnel || tunnel->host != request.host) {
    reply = Reply(421, "Misdirected Request", "text/plain");
  } else if (fault) {
    entry.fault = faultName(fault->kind);
    reply = Reply(fault->status,
                  fault->kind == Fault::Kind::Echo ? echoOf(request, fault->echo) : fault->body,
                  fault->contentType);
    reply.headers = fault->headers;
  } else {
    reply = services.handle(request);
  }
  // writeReply receives the fault and the stopping flag alongside the reply; the log takes its
  // status and problem from the reply.
  writeReply(reply, fault ? &*fault : nullptr, stopping, res);
  entry.status = reply.status;
  entry.problem = reply.problem;
  record(std::move(entry));
}

// Plain requests skip faults and latency. Path and query are split here because no HTTP parser has
// done it: "/a?x=1&y=2" gives path "/a" and query pairs parsed from "x=1&y=2". A host that no
// service knows gets a 502 with an empty body.
Reply Sandbox::Impl::handlePlain(const PlainRequest& plain) {
  ServiceRequest request;
  request.host = plain.host;
  request.method = plain.method;
  request.target = plain.target;
  request.path = plain.target.substr(0, plain.target.find('?'));
  if (request.path.size() < plain.target.size())
    for (auto& [name, value] : parseForm(plain.target.substr(request.path.size() + 1)))
      request.query.emplace(name, value);
  request.headers = plain.headers;
  request.body = plain.body;
  RecordedRequest entry = recorded(request, std::nullopt);
  entry.scheme = "http";
  Reply reply =
      services.knows(request.host) ? services.handle(request) : Reply(502, "", "text/plain");
  entry.status = reply.status;
  record(std::move(entry));
  return reply;
}

// faultMatches must have one slot per fault before any request, because dueFaults indexes it by
// fault position.
Sandbox::Sandbox(Scenario scenario, std::string statePath)
    : impl_(std::make_unique<Impl>(std::move(scenario), std::move(statePath))) {
  impl_->faultMatches.assign(impl_->scenario.faults.size(), 0);
}

Sandbox::~Sandbox() {
  stop();
}

// The server must be bound and running before the proxy is built, because the proxy is given its
// port and forwards tunnels to it. The handlers capture Impl by reference, and Impl lives as long
// as the Sandbox.
void Sandbox::start() {
  // A client that hangs up mid-answer must not end the sandbox.
  std::signal(SIGPIPE, SIG_IGN);
  Impl& d = *impl_;
  d.server = makeServer(d.authority.issue(d.services.hosts()));
  // A thread per open connection: enough for a client's widest concurrency, with
  // room for requests held by stall faults.
  d.server->new_task_queue = [] { return new httplib::ThreadPool(160); };
  d.server->set_keep_alive_max_count(100000);
  d.server->set_keep_alive_timeout(60);
  d.server->set_tcp_nodelay(true); // answers go out whole, without a delayed-ACK stall
  auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res); };
  d.server->Get(".*", handler);
  d.server->Post(".*", handler);
  d.server->Patch(".*", handler);
  d.server->Put(".*", handler);
  d.server->Delete(".*", handler);
  // Binds to loopback only, on a port the system picks.
  int port = d.server->bind_to_any_port("127.0.0.1");
  if (port <= 0)
    throw std::runtime_error("sandbox: cannot bind the TLS server");
  d.serverThread = std::thread([&d] { d.server->listen_after_bind(); });
  // Waits until listening, so the proxy never forwards a tunnel to a server that does not accept
  // yet.
  while (!d.server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  d.proxy = std::make_unique<ConnectProxy>(
      [&d](const std::string& host) { return d.services.knows(host); }, port,
      [&d](const PlainRequest& request) { return d.handlePlain(request); });
  d.proxyPort = d.proxy->start();
  d.running = true;
}

// stopping is set before the proxy and server stop, so stalled handlers leave their loop instead
// of holding the server's shutdown; join then waits for the listen thread to return.
void Sandbox::stop() {
  Impl& d = *impl_;
  if (!d.running)
    return;
  d.running = false;
  d.stopping = true;
  d.proxy->stop();
  d.server->stop();
  d.serverThread.join();
}

int Sandbox::proxyPort() const {
  return impl_->proxyPort;
}

std::string Sandbox::proxyUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->proxyPort);
}

const std::string& Sandbox::caCertificatePem() const {
  return impl_->authority.certificatePem();
}

void Sandbox::writeCaFile(const std::string& path) const {
  writeFile(path, caCertificatePem());
}

// Returns a copy taken under the lock, so callers can read it while new requests are still logged.
std::vector<RecordedRequest> Sandbox::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void Sandbox::onRequest(std::function<void(const RecordedRequest&)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->listener = std::move(listener);
}

void Sandbox::onArrival(std::function<void(const RecordedRequest&)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->arrivalListener = std::move(listener);
}

std::vector<ObjectRecords> Sandbox::records() const {
  return impl_->services.salesforce().snapshot();
}

// Headers are written as [name, value] pairs, which keeps their order and any duplicates;
// receivedAt is not written.
std::string requestToJson(const RecordedRequest& request) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers)
    headers.push_back(Json::array({name, value}));
  return toJson({{"connection", request.connection},
                 {"scheme", request.scheme},
                 {"host", request.host},
                 {"method", request.method},
                 {"target", request.target},
                 {"headers", std::move(headers)},
                 {"body", request.body},
                 {"status", request.status},
                 {"fault", request.fault},
                 {"problem", request.problem}});
}

// scheme gets "https" as its default when the line lacks it, and receivedAt is left unset because
// the JSON carries no time.
RecordedRequest requestFromJson(std::string_view line) {
  Json node = parseOrThrow(line, "request log line");
  RecordedRequest request;
  request.connection = static_cast<std::uint64_t>(numberMember(node, "connection"));
  request.scheme = textMember(node, "scheme", "https");
  request.host = textMember(node, "host");
  request.method = textMember(node, "method");
  request.target = textMember(node, "target");
  for (const Json& pair : node.value("headers", Json::array()))
    request.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  request.body = textMember(node, "body");
  request.status = static_cast<int>(numberMember(node, "status"));
  request.fault = textMember(node, "fault");
  request.problem = textMember(node, "problem");
  return request;
}

std::string requestsTable(const std::vector<RecordedRequest>& requests, bool bodies) {
  std::string out;
  for (const RecordedRequest& r : requests) {
    std::string status = r.status == 0 ? "reset" : std::to_string(r.status);
    if (!r.fault.empty() && r.fault != "reset")
      status.append(" (").append(r.fault).append(")");
    out.append("#").append(std::to_string(r.connection)).append("  ").append(r.method);
    out.append(" ")
        .append(r.scheme)
        .append("://")
        .append(r.host)
        .append(r.target)
        .append("  -> ")
        .append(status);
    if (!r.problem.empty())
      out.append("  [").append(r.problem).append("]");
    out.append("\n");
    if (bodies && !r.body.empty())
      out += "    " + r.body + "\n";
  }
  return out;
}

} // namespace sandbox
