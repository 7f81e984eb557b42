/*
 * Runs a full inventory collection against a local HTTPS server and checks the requests that reach
 * the tenant host. The routing transport answers the token, whoami and tenant-list calls from a
 * script and rewrites tenant-host URLs onto the test server, so tenant-level requests go out over
 * real TLS. The test then checks the counted servers and workstations and the firewall's tenant
 * name. For every recorded request it also checks the headers, the empty body and the exact paged
 * targets in order.
 */
#include <gtest/gtest.h>

#include "scripted_test.hpp"
#include "sophos/access.hpp"
#include "sophos/collect.hpp"
#include "support/https_server.hpp"
#include "support/scripted_transport.hpp"

namespace sophos {
namespace {

using support::answer;

// Must equal the apiHost in the scripted tenant list, since the routing transport matches on this
// prefix to pick the test server.
constexpr std::string_view kTenantHost = "https://api-eu01.central.sophos.com";

/// Partner-level requests (fixed Sophos Central hosts) go to the script, tenant-level
/// requests to the real transport, on the test server in place of the tenant host.
class PartnerScriptedTransport : public platform::Transport {
public:
  PartnerScriptedTransport(support::ScriptedTransport& partner, platform::Transport& real,
                           std::string serverUrl)
      : partner_(partner), real_(real), serverUrl_(std::move(serverUrl)) {}

  platform::Task<platform::Response> sendAsync(const platform::Request& request,
                                               platform::TransferLoop& loop) override {
    // A prefix test: any URL that does not start with the tenant host, such as the token and
    // partner calls, is answered from the script in its order.
    if (!request.url.starts_with(kTenantHost))
      co_return co_await partner_.sendAsync(request, loop);
    platform::Request onServer = request;
    // Only the scheme and host prefix is replaced, so path and query reach the server unchanged;
    // kTenantHost + "/endpoint/v1/endpoints?page=1..." becomes serverUrl_ + the same path.
    onServer.url.replace(0, kTenantHost.size(), serverUrl_);
    co_return co_await real_.sendAsync(onServer, loop);
  }

private:
  support::ScriptedTransport& partner_;
  platform::Transport& real_;
  std::string serverUrl_;
};

TEST(CollectionOverHttps, TenantRequestsReachTheTenantHostAsSent) {
  support::HttpsServer server;
  server.on("GET", "/endpoint/v1/endpoints", [](const support::ReceivedRequest& request) {
    // The first page is told apart by its query. Page 1 holds one server and one item without os,
    // page 2 one workstation, and both announce two pages so the collector asks for the second.
    const bool first = request.target.find("page=1&") != std::string::npos;
    support::Reply reply;
    reply.body = first ? R"({"items":[{"os":{"isServer":true}},{}],"pages":{"total":2}})"
                       : R"({"items":[{"os":{"isServer":false}}],"pages":{"total":2}})";
    return reply;
  });
  server.reply("GET", "/firewall/v1/firewalls", 200,
               R"({"items":[{"id":"fw1","cluster":{"id":"c1"}}],"pages":{"total":1}})");

  const std::unique_ptr<platform::Transport> real = support::makeTestTransport();
  support::ScriptedTransport partner;
  // Three answers in the order the partner calls are made: token, whoami, then the tenant list
  // whose apiHost points at kTenantHost.
  partner.reset({
      answer(200, R"({"access_token":"tok"})"),
      answer(200, R"({"id":"p1"})"),
      answer(200, R"({"items":[{"id":"t1","name":"Acme","billingType":"term","apiHost":")" +
                      std::string(kTenantHost) + R"("}],"pages":{"total":1}})"),
  });
  PartnerScriptedTransport routing(partner, *real, server.url());
  const platform::Result<inventory::Inventory> data =
      collectInventory(routing, "id", "secret", sophostest::oneTenantAtATime, platform::now);

  ASSERT_TRUE(data.ok()) << data.error().message();
  ASSERT_EQ(data->tenants.size(), 1u);
  // The one isServer true item gives 1 server; the item without os and the isServer false item
  // give 2 workstations.
  EXPECT_EQ(data->tenants[0].servers.count, 1);
  EXPECT_EQ(data->tenants[0].workstations.count, 2);
  ASSERT_EQ(data->firewalls.size(), 1u);
  EXPECT_EQ(data->firewalls[0].tenantName, "Acme");

  const std::vector<support::ReceivedRequest> received = server.requests();
  std::vector<std::string> targets;
  for (const support::ReceivedRequest& request : received) {
    targets.push_back(request.method + " " + request.target);
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("X-Tenant-ID"), "t1");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.body, "");
  }
  // Endpoint pages come before firewalls, and each request asks for page size 100 with page
  // totals.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /endpoint/v1/endpoints?page=1&pageSize=100&pageTotal=true",
                         "GET /endpoint/v1/endpoints?page=2&pageSize=100&pageTotal=true",
                         "GET /firewall/v1/firewalls?page=1&pageSize=100&pageTotal=true",
                     }));
}

} // namespace
} // namespace sophos
