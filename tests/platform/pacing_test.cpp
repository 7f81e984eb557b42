// The paced transport: how many requests start in any one second, on a clock that the
// tests move, and its waits on a real loop.

#include "platform/pacing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "support/scripted_transport.hpp"

namespace {

using platform::Request;
using platform::Response;
using platform::Task;
using platform::TransferLoop;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

Request get() {
  Request r;
  r.method = "GET";
  r.url = "https://api.central.sophos.com/partner/v1/tenants?page=1";
  return r;
}

/// A time that the test moves: the paced transport's clock, and its waits, which move it.
struct MovedTime {
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  const Clock::time_point start = now;

  platform::PacingPolicy policy(int perSecond) {
    platform::PacingPolicy paced;
    paced.perSecond = perSecond;
    paced.clock = [this] { return now; };
    paced.wait = [this](TransferLoop&, milliseconds wait) -> Task<bool> {
      now += wait;
      co_return true;
    };
    return paced;
  }
  milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(now - start); }
};

/// Records when each request went out, answers each after `answerTime` (moving the time),
/// or, `gated`, when the test calls `gate.wakeAll()`.
class Server : public platform::Transport {
public:
  Server(MovedTime& time, milliseconds answerTime) : time_(time), answerTime_(answerTime) {}

  Task<Response> sendAsync(const Request&, TransferLoop&) override {
    starts.push_back(time_.elapsed().count());
    if (gated)
      co_await gate;
    time_.now += answerTime_;
    co_return support::answer(200, "{}");
  }

  std::vector<long> starts; ///< milliseconds from the test's start
  bool gated = false;
  platform::Wakeup gate;

private:
  MovedTime& time_;
  milliseconds answerTime_;
};

/// The most starts that one window of a second holds.
int busiestSecond(const std::vector<long>& starts) {
  int most = 0;
  for (const long from : starts)
    most = std::max<int>(
        most, static_cast<int>(std::count_if(starts.begin(), starts.end(), [from](long at) {
          return at >= from && at < from + 1000;
        })));
  return most;
}

Task<void> sendOne(platform::Transport& transport, TransferLoop& loop, Response& response) {
  const Request request = get();
  response = co_await transport.sendAsync(request, loop);
}

/// Sends `count` requests at once through `transport` on `loop`, each from its own
/// coroutine, and runs them to their end: their responses.
std::vector<Response> sendTogether(platform::Transport& transport, TransferLoop& loop, int count,
                                   std::vector<Task<void>> alongside = {}) {
  std::vector<Response> responses(static_cast<std::size_t>(count));
  std::vector<Task<void>> tasks;
  for (Response& response : responses)
    tasks.push_back(sendOne(transport, loop, response));
  for (Task<void>& task : alongside)
    tasks.push_back(std::move(task));
  loop.runAll(tasks);
  return responses;
}

TEST(Pacing, AtMostTheLimitStartsInAnyOneSecond) {
  struct Case {
    const char* name;
    int perSecond;
    int requests;
    milliseconds answerTime;
    std::vector<long> starts; // ms
  };
  const std::vector<long> tenAtOnce(10, 0), tenAfterASecond(10, 1000), fiveAfterTwo(5, 2000);
  std::vector<long> twentyFive = tenAtOnce;
  twentyFive.insert(twentyFive.end(), tenAfterASecond.begin(), tenAfterASecond.end());
  twentyFive.insert(twentyFive.end(), fiveAfterTwo.begin(), fiveAfterTwo.end());
  const Case cases[] = {
      {"ten a second: ten at once, ten a second later, then the rest", 10, 25, milliseconds(0),
       twentyFive},
      {"one a second", 1, 3, milliseconds(0), {0, 1000, 2000}},
      // A place is free a second after the answer, not after the start: the server may
      // count a request when it arrives, late, and the next one as it leaves, early.
      {"answers that take 400 ms", 2, 5, milliseconds(400), {0, 400, 1400, 1800, 2800}},
      {"0: not paced", 0, 25, milliseconds(0), std::vector<long>(25, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovedTime time;
    auto server = std::make_unique<Server>(time, c.answerTime);
    Server& received = *server;
    const std::unique_ptr<platform::Transport> paced =
        platform::makePacedTransport(std::move(server), time.policy(c.perSecond));
    TransferLoop loop(paced->stopSignal());
    for (const Response& response : sendTogether(*paced, loop, c.requests))
      EXPECT_EQ(response.status, 200);
    EXPECT_EQ(received.starts, c.starts);
    if (c.perSecond > 0) {
      EXPECT_LE(busiestSecond(received.starts), c.perSecond);
    }
  }
}

TEST(Pacing, ARequestInFlightHoldsItsPlaceUntilASecondAfterItsAnswer) {
  MovedTime time;
  auto server = std::make_unique<Server>(time, milliseconds(0));
  Server& received = *server;
  received.gated = true;
  const std::unique_ptr<platform::Transport> paced =
      platform::makePacedTransport(std::move(server), time.policy(1));
  TransferLoop loop(paced->stopSignal());
  const auto answerLater = [&]() -> Task<void> {
    // By now the first request is in flight, the second waits for its place.
    co_await loop.pause(milliseconds(0));
    EXPECT_EQ(received.starts, std::vector<long>({0}));
    time.now += milliseconds(1500);
    received.gate.wakeAll();
    EXPECT_EQ(received.starts, std::vector<long>({0, 2500}));
    received.gate.wakeAll();
  };
  std::vector<Task<void>> alongside;
  alongside.push_back(answerLater());
  for (const Response& response : sendTogether(*paced, loop, 2, std::move(alongside)))
    EXPECT_EQ(response.status, 200);
}

TEST(Pacing, AStopEndsTheWaitWhileTheLoopGoesOn) {
  platform::StopSignal stop;
  support::ScriptedTransport server(support::answer(200, "{}"));
  // The paced transport shares its inner transport's stop signal, which a scripted
  // transport has not: this one has the loop's.
  struct Stoppable : platform::Transport {
    Stoppable(const platform::StopSignal& signal, platform::Transport& inner)
        : Transport(signal), inner_(inner) {}
    Task<Response> sendAsync(const Request& request, TransferLoop& loop) override {
      co_return co_await inner_.sendAsync(request, loop);
    }
    platform::Transport& inner_;
  };
  platform::PacingPolicy onePerSecond;
  onePerSecond.perSecond = 1;
  const std::unique_ptr<platform::Transport> paced =
      platform::makePacedTransport(std::make_unique<Stoppable>(stop, server), onePerSecond);
  TransferLoop loop(stop);
  const auto stopSoon = [&]() -> Task<void> {
    co_await loop.pause(milliseconds(20));
    stop.request(SIGTERM);
  };
  std::vector<Task<void>> alongside;
  alongside.push_back(stopSoon());
  const std::vector<Response> responses = sendTogether(*paced, loop, 2, std::move(alongside));

  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(responses[1].failure, Response::Failure::Interrupted);
  EXPECT_EQ(responses[1].error, "GET https://api.central.sophos.com: interrompu par SIGTERM");
  EXPECT_EQ(server.requests.size(), 1u) << "the request that waited was not sent";
}

} // namespace
