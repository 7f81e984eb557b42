/*
 * Tests which failed requests the retry layer sends again, how long it waits before each new
 * attempt, and the retrying transport built over a scripted inner transport. isWorthRetrying
 * weighs the request's Resend mode against the failure kind or status. retryWait obeys a
 * Retry-After given in seconds or as a date, capped at 120 s; otherwise it doubles a 1 s backoff
 * up to 30 s and then applies the jitter factor. The fixture's policy records each wait and each
 * 429 instead of sleeping. Standard output, or a request's held lines, is captured to check the
 * warning and debug lines.
 */
#include "platform/retry.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/run_log.hpp"
#include "support/scripted_transport.hpp"

namespace {

using platform::Request;
using platform::Resend;
using platform::Response;
using std::chrono::milliseconds;
using support::answer;
using support::brokenBody;
using support::transportFailure;

// Every request has a URL with a path and a query token, so the tests can check that logged lines
// drop both.
Request request(std::string method, Resend resend = Resend::Allowed) {
  Request r;
  r.method = std::move(method);
  r.url = "https://api.example/private/path?token=abc";
  r.resend = resend;
  return r;
}

// Appends a header to a copy of the answer. One case uses a lowercase name, to check that the
// header lookup ignores case.
Response withHeader(Response response, std::string name, std::string value) {
  response.headers.push_back({std::move(name), std::move(value)});
  return response;
}

TEST(Retry, WhatIsWorthSendingAgain) {
  const Request get = request("GET");
  const Request create = request("POST", Resend::IfNotSent);
  const Request report = request("POST");
  const Response notSent = transportFailure("refused", Response::Failure::NotSent);
  const Response reset = transportFailure("reset", Response::Failure::Broken);
  struct Case {
    const char* name;
    const Request& request;
    Response response;
    bool expected;
  };
  // For GET and for a POST marked Allowed, these outcomes are retried: not sent, broken, 429, 502,
  // 503 and 504. These are not: 500, other 4xx, success, a refused certificate and an
  // interruption. A body broken off is retried for GET only when its status is success or
  // retryable, and never for the Allowed POST. A create (IfNotSent) is retried only when the
  // server surely did not act on it: no connection, or 429.
  const Case cases[] = {
      {"no connection", get, notSent, true},
      {"reset or time-out after sending", get, reset, true},
      {"certificate refused", get, transportFailure("cert", Response::Failure::Final), false},
      {"interrupted", get, transportFailure("stop", Response::Failure::Interrupted), false},
      {"429", get, answer(429, ""), true},
      {"502", get, answer(502, ""), true},
      {"503", get, answer(503, ""), true},
      {"504", get, answer(504, ""), true},
      {"500", get, answer(500, ""), false},
      {"404", get, answer(404, ""), false},
      {"401", get, answer(401, ""), false},
      {"success", get, answer(200, ""), false},
      {"GET body broken off", get, brokenBody(200, "{", "cut"), true},
      {"GET refusal whose body broke off", get, brokenBody(404, "{", "cut"), false},
      {"GET 503 whose body broke off", get, brokenBody(503, "{", "cut"), true},
      {"POST body broken off", report, brokenBody(200, "{", "cut"), false},
      {"report reset", report, reset, true},
      {"report 503", report, answer(503, ""), true},
      {"create without connection", create, notSent, true},
      {"create reset: the record may exist", create, reset, false},
      {"create 503: the record may exist", create, answer(503, ""), false},
      {"create 502", create, answer(502, ""), false},
      {"create 500", create, answer(500, ""), false},
      {"create 429: not served", create, answer(429, ""), true},
      {"create body broken off", create, brokenBody(201, "{", "cut"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::isWorthRetrying(c.request, c.response), c.expected);
  }
}

TEST(Retry, WaitsWhatTheAnswerAsksElseBacksOffWithJitter) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  // Builds a 503 carrying a Retry-After header with the given text.
  const auto retryAfter = [](std::string value) {
    return withHeader(answer(503, ""), "Retry-After", std::move(value));
  };
  struct Case {
    const char* name;
    Response response;
    int retry;
    double jitter;
    long long expectedMs;
  };
  // A Retry-After in seconds ignores the jitter: 2 with jitter 1.2 still gives 2000. A date 10 s
  // after now gives 10000, and past dates give 0. Backoff for retry n is 1000·2^(n−1) ms: the
  // fifth is 16000, and the sixth would be 32000 but is capped to 30000. Jitter multiplies after
  // the cap, so the ninth at 1.2 gives 36000. Unreadable, negative or obsolete-form values fall
  // back to backoff. Overflowing numbers and distant dates cap at 120000.
  const Case cases[] = {
      {"seconds, without jitter", retryAfter("2"), 1, 1.2, 2000},
      {"zero", retryAfter("0"), 3, 1.0, 0},
      {"seconds beyond 120", retryAfter("121"), 1, 1.0, 120000},
      {"seconds beyond any integer", retryAfter("99999999999999999999999"), 1, 1.0, 120000},
      {"a date", retryAfter("Sun, 06 Nov 1994 08:49:47 GMT"), 1, 1.0, 10000},
      {"a date past", retryAfter("Sun, 06 Nov 1994 08:49:00 GMT"), 1, 1.0, 0},
      {"a date far ahead", retryAfter("Mon, 07 Nov 1994 08:49:37 GMT"), 1, 1.0, 120000},
      {"a date in year 9999", retryAfter("Fri, 31 Dec 9999 23:59:59 GMT"), 1, 1.0, 120000},
      {"a date in year 0", retryAfter("Sat, 01 Jan 0000 00:00:00 GMT"), 1, 1.0, 0},
      {"the current second", retryAfter("Sun, 06 Nov 1994 08:49:37 GMT"), 1, 1.0, 0},
      {"header name in another case", withHeader(answer(429, ""), "retry-after", "3"), 1, 1.0,
       3000},
      {"unreadable: backoff", retryAfter("soon"), 2, 1.0, 2000},
      {"negative: backoff", retryAfter("-5"), 1, 1.0, 1000},
      {"obsolete date form: backoff", retryAfter("Sunday, 06-Nov-94 08:49:47 GMT"), 1, 1.0, 1000},
      {"first retry", answer(503, ""), 1, 1.0, 1000},
      {"second", answer(503, ""), 2, 1.0, 2000},
      {"third", answer(503, ""), 3, 1.0, 4000},
      {"fifth", answer(503, ""), 5, 1.0, 16000},
      {"sixth: capped", answer(503, ""), 6, 1.0, 30000},
      {"fortieth: capped", answer(503, ""), 40, 1.0, 30000},
      {"jitter down", transportFailure("reset"), 2, 0.8, 1600},
      {"jitter up on the cap", transportFailure("reset"), 9, 1.2, 36000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::retryWait(c.response, c.retry, now, c.jitter).count(), c.expectedMs);
  }
  // A date less than a millisecond ahead still waits: never 0 before it.
  const Response nextSecond = retryAfter("Sun, 06 Nov 1994 08:49:38 GMT");
  // At 999 ms and at 999 999 µs past now, the Retry-After date is 1 ms and 1 µs away. Both expect
  // 1 ms, so a remainder under a millisecond rounds up, not down to 0.
  EXPECT_EQ(platform::retryWait(nextSecond, 1, now + std::chrono::milliseconds(999), 1.0).count(),
            1);
  EXPECT_EQ(
      platform::retryWait(nextSecond, 1, now + std::chrono::microseconds(999'999), 1.0).count(), 1);
}

/// A wait that ends at once: true after the whole wait, false when stopped meanwhile.
platform::Task<bool> waited(bool whole) {
  co_return whole;
}

// Each call to retrying() repoints inner_, so inner() refers to the scripted transport of the
// transport built last. That pointer stays valid only while that transport, which owns the
// scripted one, lives.
class RetryingTransportTest : public testing::Test {
protected:
  /// The transport under test over `inner`, recording its waits instead of waiting.
  std::unique_ptr<platform::Transport> retrying(int retries, bool stopDuringWaits = false) {
    auto inner = std::make_unique<support::ScriptedTransport>();
    inner_ = inner.get();
    platform::RetryPolicy policy;
    policy.retries = retries;
    // Records the asked wait instead of waiting. It reports the wait as whole, or as stopped when
    // stopDuringWaits is set, which ends the retries.
    policy.wait = [this, stopDuringWaits](platform::TransferLoop&, milliseconds wait) {
      waits.push_back(wait.count());
      return waited(!stopDuringWaits);
    };
    // Keeps the status of each answer passed to the 429 hook, so a test can check that the hook
    // was called.
    policy.onTooManyRequests = [this](const Request&, const Response& r) {
      tooManySeen.push_back(r.status);
    };
    return platform::makeRetryingTransport(std::move(inner), std::move(policy));
  }

  /// Sends `r` and returns the answer's status (0 for a failure), with the lines written.
  long sendCapturingLines(platform::Transport& transport, const Request& r) {
    // Captures stdout around the send, so warnings written for a request without held lines land
    // in lines.
    testing::internal::CaptureStdout();
    const Response response = transport.send(r);
    lines = testing::internal::GetCapturedStdout();
    return response.status;
  }

  support::ScriptedTransport& inner() { return *inner_; }

  std::vector<long long> waits;
  std::vector<long> tooManySeen;
  std::string lines;

private:
  support::ScriptedTransport* inner_ = nullptr;
};

TEST_F(RetryingTransportTest, RecoversAndWarnsOncePerRetryWithoutPathOrQuery) {
  const auto transport = retrying(3);
  // Scripts a 503, then a transport failure, then 200: two retries with two waits. The checked
  // ranges are the 1000 and 2000 ms backoffs under a jitter between 0.8 and 1.2.
  inner().reset(
      {answer(503, "busy"), transportFailure("GET https://api.example: reset"), answer(200, "ok")});
  EXPECT_EQ(sendCapturingLines(*transport, request("GET")), 200);
  EXPECT_EQ(inner().requests.size(), 3u);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GE(waits[0], 800);
  EXPECT_LE(waits[0], 1200);
  EXPECT_GE(waits[1], 1600);
  EXPECT_LE(waits[1], 2400);
  // Each warning names the method, scheme and host, then the failure and the try count out of the
  // retries, with the recorded wait inserted. The finds below check that neither the path nor the
  // query token appears.
  const std::regex expected(
      R"(\[WARN\] [0-9/]+ [0-9:]+ Échec de GET https://api.example: code HTTP 503 ; nouvel essai 1/3 dans )" +
      std::to_string(waits[0]) +
      " ms\n"
      R"(\[WARN\] [0-9/]+ [0-9:]+ Échec de GET https://api.example: reset ; nouvel essai 2/3 dans )" +
      std::to_string(waits[1]) + " ms\n");
  EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
  EXPECT_EQ(lines.find("private"), std::string::npos);
  EXPECT_EQ(lines.find("token"), std::string::npos);
}

TEST_F(RetryingTransportTest, HoldsTheWarningsOfARequestInItsHeldLines) {
  const auto transport = retrying(3);
  inner().reset({answer(503, "busy"), answer(200, "ok")});
  platform::HeldLines held;
  Request r = request("GET");
  // With heldLines set, the warning goes into the HeldLines rather than to stdout, and appears
  // only when held.write() is called.
  r.heldLines = &held;
  EXPECT_EQ(sendCapturingLines(*transport, r), 200);
  EXPECT_TRUE(lines.empty()) << lines;

  testing::internal::CaptureStdout();
  held.write();
  const std::string written = testing::internal::GetCapturedStdout();
  EXPECT_NE(written.find("Échec de GET https://api.example: code HTTP 503 ; nouvel essai 1/3"),
            std::string::npos)
      << written;
}

TEST_F(RetryingTransportTest, WritesADebugLinePerAttemptWithoutQueryOrSecretPath) {
  // Debug lines are held with the request as well. A failure's text drops its leading method and
  // origin, and a secretPath request shows only its scheme and host.
  const std::string line = R"(\[DBUG\] [0-9/]+ [0-9:]+ Requête HTTP : )";
  const struct {
    const char* name;
    bool secretPath;
    std::vector<Response> script;
    std::string expected; ///< a regular expression, ms as "N"
  } cases[] = {
      {"retried status, then the answer",
       false,
       {answer(503, "busy"), answer(200, "ok")},
       line + "GET https://api.example/private/path → 503 \\(essai 1, N ms\\)\n.*\n" + line +
           "GET https://api.example/private/path → 200 \\(essai 2, N ms\\)\n"},
      {"failures keep their text, without the origin it starts with",
       false,
       {transportFailure("GET https://api.example: reset"),
        brokenBody(200, "{", "GET https://api.example: broken off")},
       line + "GET https://api.example/private/path → échec \\(reset\\) \\(essai 1, N ms\\)\n.*\n" +
           line +
           "GET https://api.example/private/path → 200, échec \\(broken off\\) \\(essai 2, N "
           "ms\\)\n"},
      {"a secret path: scheme and host only",
       true,
       {answer(200, "ok")},
       line + "GET https://api.example → 200 \\(essai 1, N ms\\)\n"},
  };
  // The level is process-wide, so debug is turned on for these cases and info is set back
  // afterwards.
  ASSERT_TRUE(platform::setLogLevel("debug"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto transport = retrying(1);
    inner().reset(c.script);
    platform::HeldLines held;
    Request r = request("GET");
    r.secretPath = c.secretPath;
    r.heldLines = &held;
    sendCapturingLines(*transport, r);
    EXPECT_TRUE(lines.empty()) << "held with the request: " << lines;
    testing::internal::CaptureStdout();
    held.write();
    const std::string written = testing::internal::GetCapturedStdout();
    // Turns each N into a digit pattern, since attempt durations vary.
    const std::regex expected(std::regex_replace(c.expected, std::regex("N ms"), "[0-9]+ ms"));
    EXPECT_TRUE(std::regex_match(written, expected)) << written;
  }
  platform::setLogLevel("info");
}

TEST_F(RetryingTransportTest, GivesUpAfterOnePlusRetriesWithTheLastOutcome) {
  struct Case {
    const char* name;
    int retries;
    std::size_t attempts;
  };
  // With n retries, n+1 attempts are made and n waits recorded. The script answers 502 until the
  // last attempt's 504, which is the status returned.
  for (const Case& c : {Case{"three retries", 3, 4}, Case{"none", 0, 1}}) {
    SCOPED_TRACE(c.name);
    // waits belongs to the fixture and is shared by both loop cases, so it is emptied before each
    // one.
    waits.clear();
    const auto transport = retrying(c.retries);
    inner().reset({});
    for (std::size_t i = 0; i < c.attempts; ++i)
      inner().answer(i + 1 < c.attempts ? 502 : 504, "gateway");
    EXPECT_EQ(sendCapturingLines(*transport, request("GET")), 504);
    EXPECT_EQ(inner().requests.size(), c.attempts);
    EXPECT_EQ(waits.size(), c.attempts - 1);
  }
}

TEST_F(RetryingTransportTest, CreateIsSentOnceAfterAResetButAgainAfterA429) {
  const auto transport = retrying(3);
  // A create that met a reset is not sent again. The send returns status 0 for the failure and
  // writes no warning.
  inner().reset({transportFailure("reset", Response::Failure::Broken)});
  EXPECT_EQ(sendCapturingLines(*transport, request("POST", Resend::IfNotSent)), 0);
  EXPECT_EQ(inner().requests.size(), 1u);
  EXPECT_TRUE(lines.empty()) << lines;

  // A 429 on a create is retried after the Retry-After second, and the 429 hook hears of it.
  inner().reset({withHeader(answer(429, "slow down"), "Retry-After", "1"), answer(201, "{}")});
  EXPECT_EQ(sendCapturingLines(*transport, request("POST", Resend::IfNotSent)), 201);
  EXPECT_EQ(inner().requests.size(), 2u);
  EXPECT_EQ(waits, std::vector<long long>{1000});
  EXPECT_EQ(tooManySeen, std::vector<long>{429}) << "the 429 hook hears of it";
}

TEST_F(RetryingTransportTest, AStopDuringTheWaitEndsTheRetries) {
  // The wait reports a stop, so no second attempt is made and the 503 is returned as the last
  // outcome.
  const auto transport = retrying(3, true);
  inner().reset({answer(503, "busy"), answer(200, "ok")});
  EXPECT_EQ(sendCapturingLines(*transport, request("GET")), 503);
  EXPECT_EQ(inner().requests.size(), 1u);
}

} // namespace
