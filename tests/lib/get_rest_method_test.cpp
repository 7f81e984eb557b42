#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "lib/main.hpp"
#include "platform/http.hpp"

namespace lib {
namespace {

/// Answers every request with one response and keeps the last request.
class OneAnswer : public platform::Transport {
public:
  explicit OneAnswer(platform::Response response) : response_(std::move(response)) {}
  platform::Response send(const platform::Request& request) override {
    last = request;
    return response_;
  }
  platform::Request last;

private:
  platform::Response response_;
};

platform::Response answer(long status, std::string body) {
  return {.outcome = platform::Response::Outcome::Answer,
          .status = status,
          .body = std::move(body),
          .error = {}};
}

struct TransportGuard {
  explicit TransportGuard(platform::Transport& t) { platform::setTransportForTesting(&t); }
  ~TransportGuard() { platform::setTransportForTesting(nullptr); }
};

TEST(GetRestMethod, ReturnsTheBodyAndReportsARefusedStatusOnTwoErrorLines) {
  struct Case {
    long status;
    bool refused;
  };
  for (const Case c :
       {Case{199, true}, Case{200, false}, Case{299, false}, Case{300, true}, Case{401, true}}) {
    SCOPED_TRACE(c.status);
    OneAnswer fake(answer(c.status, "the body"));
    TransportGuard guard(fake);
    testing::internal::CaptureStdout();
    const std::string body = GetRestMethod("https://h/whoami/v1", "Authorization", "Bearer ");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(body, "the body");
    if (c.refused) {
      EXPECT_THAT(out, testing::MatchesRegex(
                           ".*\\[ERRO\\].* Erreur pour la requete GET vers 'https://h/whoami/v1' "
                           "code de retour HTTP : " +
                           std::to_string(c.status) + "\n\n.*\\[ERRO\\].* the body\n"));
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(fake.last.method, "GET");
    EXPECT_FALSE(fake.last.body.has_value());
    ASSERT_EQ(fake.last.headers.size(), 2u);
    EXPECT_EQ(fake.last.headers[0].name + ": " + fake.last.headers[0].value,
              "Content-Type: application/json; charset=utf-8");
    EXPECT_EQ(fake.last.headers[1].name + ": " + fake.last.headers[1].value,
              "Authorization: Bearer ");
  }
}

TEST(GetRestMethod, ABrokenBodyGivesTheBytesRead) {
  OneAnswer fake({.outcome = platform::Response::Outcome::BrokenBody,
                  .status = 200,
                  .body = R"({"id":"p)",
                  .error = "transfer closed"});
  TransportGuard guard(fake);
  EXPECT_EQ(GetRestMethod("https://h/x", "K", "V"), R"({"id":"p)");
}

void onStderr(void (*body)()) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  body();
}

TEST(GetRestMethod, TransportFailureIsFatal) {
  OneAnswer fake({.outcome = platform::Response::Outcome::Failure,
                  .status = 0,
                  .body = {},
                  .error = "Could not resolve host: h"});
  TransportGuard guard(fake);
  EXPECT_EXIT(onStderr([] { GetRestMethod("https://h/x", "K", "V"); }), testing::ExitedWithCode(1),
              "\\[FTAL\\].*Could not resolve host: h");
}

TEST(GetRestMethod, RequestThatCannotBeBuiltIsFatal) {
  OneAnswer fake(answer(200, "never sent"));
  TransportGuard guard(fake);
  EXPECT_EXIT(onStderr([] { GetRestMethod("https://h/x", "K", "line\r\nX-Injected: 1"); }),
              testing::ExitedWithCode(1), "\\[FTAL\\]");
  EXPECT_EXIT(onStderr([] { GetRestMethod("no scheme", "K", "V"); }), testing::ExitedWithCode(1),
              "\\[FTAL\\]");
}

} // namespace
} // namespace lib
