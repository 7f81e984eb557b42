// What the transport adds per request: sequential HTTPS requests to one host, the way
// a run sends them, over the connection that the transport keeps alive.

#include <set>

#include <benchmark/benchmark.h>

#include "platform/http.hpp"
#include "support/https_server.hpp"

namespace {

void sequentialRequests(benchmark::State& state) {
  support::HttpsServer server;
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  server.reply("GET", "/page", 200, body);
  platform::Request request{"GET", server.url("/page?page=1"), {}, std::nullopt};
  request.setHeader("Authorization", "Bearer token");
  const std::unique_ptr<platform::Transport> transport = support::makeTestTransport();

  for (auto _ : state) {
    const platform::Response response = transport->send(request);
    if (!response.isSuccess())
      state.SkipWithError(response.error.c_str());
    benchmark::DoNotOptimize(response.body.data());
  }

  std::set<std::string> connections;
  for (const support::ReceivedRequest& received : server.requests())
    connections.insert(received.connection);
  state.counters["connections"] = static_cast<double>(connections.size());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sequentialRequests)->Arg(1024)->Arg(128 * 1024)->UseRealTime();

} // namespace
