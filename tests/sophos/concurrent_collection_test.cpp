// The collection with several tenants in flight: the same inventory, lines, requests
// and failures as one tenant at a time, and a limit lowered during the run.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "scripted_test.hpp"
#include "sophos/collect.hpp"

namespace sophos {
namespace {

using support::answer;

const std::string kBilling = "https://api.central.sophos.com/partner/v1/billing/usage/2026/2";

std::string tenantId(int n) {
  return "t" + std::to_string(n);
}

/// A Sophos Central account of `tenants` tenants, answering by URL and tenant: even
/// tenants are billed by usage, odd ones count their devices, every third tenant has two
/// pages of firewalls. A tenant's request sent from a coroutine is answered after its
/// `delay`, during which the loop's other coroutines go on. Records each request with its
/// tenant, and how many tenant requests were in flight at once; `delay`, `failures` and
/// `onTenantRequest` change the answers.
class FakeCentral : public platform::Transport {
public:
  explicit FakeCentral(int tenants) : tenants_(tenants) {}

  struct Sent {
    int tenant = -1; ///< -1 for the partner-level requests
    std::string url;
    int inFlight = 0; ///< tenant requests in flight once this one went out, itself included
  };

  std::function<std::chrono::milliseconds(int tenant)> delay = [](int) {
    return std::chrono::milliseconds(0);
  };
  std::map<std::string, platform::Response> failures; ///< by URL
  std::function<void()> onTenantRequest = [] {};
  bool firstTokenExpired = false; ///< tenant requests with the first token answer 401

  platform::Task<platform::Response> sendAsync(const platform::Request& request,
                                               platform::TransferLoop& loop) override {
    const int tenant = record(request);
    if (tenant < 0)
      co_return respond(request, tenant);
    onTenantRequest();
    ++inFlight_;
    co_await loop.pause(delay(tenant));
    --inFlight_;
    co_return respond(request, tenant);
  }

  std::vector<Sent> sent() const { return sent_; }

private:
  int record(const platform::Request& request) {
    const int tenant = tenantOf(request);
    sent_.push_back({tenant, request.url, inFlight_ + (tenant >= 0 ? 1 : 0)});
    return tenant;
  }

  platform::Response respond(const platform::Request& request, int tenant) {
    if (tenant >= 0 && firstTokenExpired && request.header("Authorization") == "Bearer tok1")
      return answer(401, "expired");
    if (const auto failure = failures.find(request.url); failure != failures.end())
      return failure->second;
    if (request.url.starts_with("https://id."))
      return answer(200, R"({"access_token":"tok)" + std::to_string(++tokensGiven_) + R"("})");
    return answer(200, body(request.url, tenant));
  }

  static int tenantOf(const platform::Request& request) {
    std::string id = request.header("X-Tenant-ID").value_or("");
    if (const auto at = request.url.find("accountId="); at != std::string::npos)
      id = request.url.substr(at + 10, request.url.find('&', at) - at - 10);
    return id.empty() ? -1 : std::stoi(id.substr(1));
  }

  std::string body(const std::string& url, int tenant) const {
    if (url.ends_with("/whoami/v1"))
      return R"({"id":"p1"})";
    if (tenant < 0)
      return tenantList();
    if (url.starts_with(kBilling))
      return R"({"items":[{"productGroup":"Server","billableQuantity":)" + std::to_string(tenant) +
             "}]}";
    if (url.find("/endpoint/") != std::string::npos)
      return R"({"items":[{"os":{"isServer":true}},{"os":{"isServer":false}}]})";
    const std::string page = url.find("page=2&") != std::string::npos ? "2" : "1";
    return R"({"items":[{"id":"fw-)" + std::to_string(tenant) + "-" + page +
           R"("}],"pages":{"total":)" + (tenant % 3 == 0 ? "2" : "1") + "}}";
  }

  std::string tenantList() const {
    std::string items;
    for (int n = 0; n < tenants_; ++n) {
      items += std::string(n ? "," : "") + R"({"id":")" + tenantId(n) + R"(","name":"Tenant )" +
               std::to_string(n) + R"(","billingType":")" + (n % 2 ? "term" : "usage") +
               R"(","apiHost":"https://api-)" + std::to_string(n % 3) + R"(.central.sophos.com"})";
    }
    return R"({"items":[)" + items + "]}";
  }

  int tenants_;
  std::vector<Sent> sent_;
  int inFlight_ = 0;
  int tokensGiven_ = 0;
};

/// The collection's outcome and the lines it wrote.
struct Collected {
  platform::Result<inventory::Inventory> inventory;
  std::string lines;
};

Collected collect(platform::Transport& transport, const platform::ConcurrencyLimit& limit) {
  testing::internal::CaptureStdout();
  platform::Result<inventory::Inventory> inventory =
      collectInventory(transport, "id", "secret", limit,
                       [] { return sophostest::ScriptedTest::clockTime(2026, 3); });
  return {std::move(inventory), testing::internal::GetCapturedStdout()};
}

Collected collect(platform::Transport& transport, int concurrency) {
  return collect(transport, platform::ConcurrencyLimit(concurrency));
}

/// The inventory as text, for comparing two collections.
std::string describe(const platform::Result<inventory::Inventory>& result) {
  if (!result)
    return "error: " + result.error().message();
  std::string text;
  for (const inventory::Tenant& t : result->tenants)
    text += t.id + " " + t.name + " " + std::to_string(t.servers.count) + "/" +
            std::to_string(t.workstations.count) +
            (t.countsFailure ? " failed: " + t.countsFailure->message() : "") + "\n";
  for (const inventory::Firewall& f : result->firewalls)
    text += f.id + " of " + f.tenantName + "\n";
  return text;
}

class ConcurrentCollection : public sophostest::ScriptedTest {};

TEST_F(ConcurrentCollection, SameInventoryLinesAndRequestsWhateverTheConcurrency) {
  FakeCentral serial(12);
  const Collected reference = collect(serial, 1);
  ASSERT_TRUE(reference.inventory.ok()) << reference.inventory.error().message();
  ASSERT_EQ(reference.inventory->tenants.size(), 12u);
  ASSERT_EQ(reference.inventory->firewalls.size(), 16u);
  for (const int concurrency : {2, 4, 64}) {
    SCOPED_TRACE(concurrency);
    FakeCentral central(12);
    // Later tenants answer first: they end in the reverse of tenant order.
    central.delay = [](int tenant) { return std::chrono::milliseconds(2 * (12 - tenant)); };
    const Collected collected = collect(central, concurrency);
    EXPECT_EQ(describe(collected.inventory), describe(reference.inventory));
    EXPECT_EQ(collected.lines, reference.lines);

    // Each tenant's requests are those of the serial run, in the same order; up to the
    // limit were in flight together.
    int mostInFlight = 0;
    for (const FakeCentral::Sent& sent : central.sent())
      mostInFlight = std::max(mostInFlight, sent.inFlight);
    EXPECT_EQ(mostInFlight, std::min(concurrency, 12));
    for (int n = 0; n < 12; ++n) {
      std::vector<std::string> expected, received;
      for (const FakeCentral::Sent& sent : serial.sent())
        if (sent.tenant == n)
          expected.push_back(sent.url);
      for (const FakeCentral::Sent& sent : central.sent())
        if (sent.tenant == n)
          received.push_back(sent.url);
      EXPECT_EQ(received, expected) << "tenant " << n;
    }
  }
}

TEST_F(ConcurrentCollection, FailuresCostOnlyTheirTenantAsOneTenantAtATime) {
  struct Case {
    const char* name;
    std::vector<int> failing; // tenants whose billing is refused
    int slowTenant;           // whose answers take 50 ms; the others 2 ms
  };
  const Case cases[] = {
      {"one failure", {4}, -1},
      {"the later failure comes first in time", {2, 6}, 2},
      {"a failure after a slow tenant that succeeds", {6}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&c](FakeCentral& central) {
      for (const int tenant : c.failing)
        central.failures[kBilling + "?pageSize=1000&accountId=" + tenantId(tenant) +
                         "&pageTotal=true"] = answer(403, "Forbidden " + tenantId(tenant));
      central.delay = [&c](int tenant) {
        return std::chrono::milliseconds(tenant == c.slowTenant ? 50 : 2);
      };
    };
    FakeCentral serial(40);
    prepare(serial);
    const Collected reference = collect(serial, 1);
    FakeCentral central(40);
    prepare(central);
    const Collected collected = collect(central, 4);

    ASSERT_TRUE(collected.inventory.ok()) << collected.inventory.error().message();
    EXPECT_EQ(describe(collected.inventory), describe(reference.inventory));
    EXPECT_EQ(collected.lines, reference.lines);
    EXPECT_EQ(collected.inventory->failedTenants(), static_cast<std::int64_t>(c.failing.size()));
    EXPECT_EQ(collected.inventory->firstFailure()->message(),
              reference.inventory->firstFailure()->message());
    // Every tenant is collected, those after a failure too.
    EXPECT_EQ(central.sent().size(), serial.sent().size());
  }
}

TEST_F(ConcurrentCollection, ALoweredLimitHoldsWhileNoMinutePasses) {
  FakeCentral central(40);
  const std::chrono::steady_clock::time_point stopped{};
  platform::ConcurrencyLimit limit(4, [stopped] { return stopped; });
  std::once_flag lowered;
  // As the retrying transport reports a 429: the first tenant request lowers 4 to 1.
  central.onTenantRequest = [&] {
    std::call_once(lowered, [&] {
      limit.halve();
      limit.halve();
    });
  };
  const Collected collected = collect(central, limit);
  ASSERT_TRUE(collected.inventory.ok()) << collected.inventory.error().message();
  EXPECT_EQ(collected.inventory->tenants.size(), 40u);
  EXPECT_EQ(limit.current(), 1);
  // Tenants 0 to 3 may have been taken before; the later ones go one after the other.
  int previous = 4;
  for (const FakeCentral::Sent& sent : central.sent())
    if (sent.tenant >= 4) {
      EXPECT_GE(sent.tenant, previous) << sent.url;
      previous = sent.tenant;
    }
}

TEST_F(ConcurrentCollection, ALoweredLimitGrowsBackAfterAMinuteWithoutA429) {
  FakeCentral central(40);
  std::chrono::steady_clock::time_point now{};
  platform::ConcurrencyLimit limit(4, [&now] { return now; });
  int tenantRequests = 0;
  // The first tenant request lowers 4 to 1, as two 429s would; the 30th comes three
  // minutes later.
  central.onTenantRequest = [&] {
    if (++tenantRequests == 1) {
      limit.halve();
      limit.halve();
    } else if (tenantRequests == 30) {
      now += std::chrono::minutes(3);
    }
  };
  central.delay = [](int) { return std::chrono::milliseconds(2); };
  const Collected collected = collect(central, limit);
  ASSERT_TRUE(collected.inventory.ok()) << collected.inventory.error().message();
  EXPECT_EQ(collected.inventory->tenants.size(), 40u);
  EXPECT_EQ(limit.current(), 4);

  // Up to the 30th tenant request, one tenant at a time; later, four again.
  int counted = 0;
  int mostInFlightLater = 0;
  for (const FakeCentral::Sent& sent : central.sent()) {
    if (sent.tenant < 0)
      continue;
    if (++counted <= 30) {
      EXPECT_EQ(sent.inFlight, 1) << "tenant request " << counted << ": " << sent.url;
    } else {
      mostInFlightLater = std::max(mostInFlightLater, sent.inFlight);
    }
  }
  EXPECT_EQ(mostInFlightLater, 4);
  FakeCentral serial(40);
  EXPECT_EQ(describe(collected.inventory), describe(collect(serial, 1).inventory));
}

TEST_F(ConcurrentCollection, TenantsThatMeetAnExpiredTokenTogetherShareOneRenewal) {
  FakeCentral serial(12);
  const Collected reference = collect(serial, 1);
  FakeCentral central(12);
  central.firstTokenExpired = true;
  // Long enough for the first request of each of the four tenants to go out on tok1.
  central.delay = [](int) { return std::chrono::milliseconds(20); };
  const Collected collected = collect(central, 4);

  ASSERT_TRUE(collected.inventory.ok()) << collected.inventory.error().message();
  EXPECT_EQ(describe(collected.inventory), describe(reference.inventory));
  std::size_t tokenRequests = 0;
  for (const FakeCentral::Sent& sent : central.sent())
    tokenRequests += sent.url.starts_with("https://id.") ? 1 : 0;
  EXPECT_EQ(tokenRequests, 2u) << "the login's token, then one renewal";
  const std::string renewal = "Jeton d'accès Sophos Central expiré";
  const std::size_t first = collected.lines.find(renewal);
  ASSERT_NE(first, std::string::npos) << collected.lines;
  EXPECT_EQ(collected.lines.find(renewal, first + 1), std::string::npos) << collected.lines;
}

TEST(ConcurrencyLimitTest, HalvesDownToOne) {
  platform::ConcurrencyLimit limit(5);
  EXPECT_EQ(limit.halve(), 2);
  EXPECT_EQ(limit.halve(), 1);
  EXPECT_EQ(limit.halve(), std::nullopt) << "never below 1";
  EXPECT_EQ(limit.current(), 1);
  EXPECT_EQ(platform::ConcurrencyLimit(0).current(), 1);
}

TEST(ConcurrencyLimitTest, GrowsBackByOneAfterEachMinuteWithoutA429) {
  using std::chrono::seconds;
  struct Step {
    const char* name;
    seconds at; // from the start
    bool tooMany;
    std::optional<int> halved; // what halve() answers on a 429
    int current;
  };
  const Step fromEight[] = {
      {"a 429", seconds(0), true, 4, 4},
      {"59 s later", seconds(59), false, {}, 4},
      {"a minute later", seconds(60), false, {}, 5},
      {"two minutes later", seconds(120), false, {}, 6},
      {"a 429 halves what the limit grew to", seconds(150), true, 3, 3},
      {"59 s after that 429", seconds(209), false, {}, 3},
      {"a minute after it", seconds(210), false, {}, 4},
      {"never past the limit set at start-up", seconds(7200), false, {}, 8},
  };
  const Step fromTwo[] = {
      {"a 429", seconds(0), true, 1, 1},
      {"a 429 at 1 still counts: the minute starts again", seconds(50), true, {}, 1},
      {"a minute after the first 429", seconds(60), false, {}, 1},
      {"a minute after the last one", seconds(110), false, {}, 2},
  };
  for (const auto& [limitSet, steps] :
       {std::pair{8, std::vector<Step>(std::begin(fromEight), std::end(fromEight))},
        std::pair{2, std::vector<Step>(std::begin(fromTwo), std::end(fromTwo))}}) {
    std::chrono::steady_clock::time_point now{};
    const std::chrono::steady_clock::time_point start = now;
    platform::ConcurrencyLimit limit(limitSet, [&now] { return now; });
    for (const Step& step : steps) {
      SCOPED_TRACE(std::to_string(limitSet) + ": " + step.name);
      now = start + step.at;
      if (step.tooMany) {
        EXPECT_EQ(limit.halve(), step.halved);
      }
      EXPECT_EQ(limit.current(), step.current);
      EXPECT_EQ(limit.most(), limitSet);
    }
  }
}

} // namespace
} // namespace sophos
