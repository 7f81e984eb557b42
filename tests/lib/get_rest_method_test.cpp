/*
 * Checks GetRestMethod against a ScriptedTransport, which answers each request with a scripted
 * response and keeps the requests it was sent. The body comes back whatever the status. A status
 * outside 200 to 299 also prints two ERRO lines: the URL with its code, then the body. A
 * broken-off body gives the bytes that arrived, while a transport failure or a request that cannot
 * be built ends the process with status 1 and an FTAL line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/main.hpp"
#include "platform/http.hpp"
#include "support/fatal_output.hpp"
#include "support/scripted_transport.hpp"

namespace lib {
namespace {

using support::answer;
using support::ScriptedTransport;
using support::withStdoutOnStderr;

TEST(GetRestMethod, ReturnsTheBodyAndReportsARefusedStatusOnTwoErrorLines) {
  struct Case {
    long status;
    bool refused;
  };
  // 199 and 300 sit just outside the accepted range, 200 and 299 just inside it, and 401 is a
  // common refusal.
  for (const Case c :
       {Case{199, true}, Case{200, false}, Case{299, false}, Case{300, true}, Case{401, true}}) {
    SCOPED_TRACE(c.status);
    ScriptedTransport fake(answer(c.status, "the body"));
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
    const platform::Request& last = fake.requests.at(0);
    EXPECT_EQ(last.method, "GET");
    EXPECT_FALSE(last.body.has_value());
    // Exactly two headers: Content-Type first, then the caller's name and value, sent as given
    // even with a trailing space.
    ASSERT_EQ(last.headers.size(), 2u);
    EXPECT_EQ(last.headers[0].name + ": " + last.headers[0].value,
              "Content-Type: application/json; charset=utf-8");
    EXPECT_EQ(last.headers[1].name + ": " + last.headers[1].value, "Authorization: Bearer ");
  }
}

TEST(GetRestMethod, ABrokenBodyGivesTheBytesRead) {
  ScriptedTransport fake(support::brokenBody(200, R"({"id":"p)", "transfer closed"));
  EXPECT_EQ(GetRestMethod("https://h/x", "K", "V"), R"({"id":"p)");
}

TEST(GetRestMethod, TransportFailureIsFatal) {
  ScriptedTransport fake(support::transportFailure("Could not resolve host: h"));
  // withStdoutOnStderr moves the log to stderr, where EXPECT_EXIT matches its pattern.
  EXPECT_EXIT(withStdoutOnStderr([] { GetRestMethod("https://h/x", "K", "V"); }),
              testing::ExitedWithCode(1), "\\[FTAL\\].*Could not resolve host: h");
}

TEST(GetRestMethod, RequestThatCannotBeBuiltIsFatal) {
  ScriptedTransport fake(answer(200, "never sent"));
  // A CR LF in a header value makes the request unbuildable, so the scripted answer is never used.
  EXPECT_EXIT(
      withStdoutOnStderr([] { GetRestMethod("https://h/x", "K", "line\r\nX-Injected: 1"); }),
      testing::ExitedWithCode(1), "\\[FTAL\\]");
  EXPECT_EXIT(withStdoutOnStderr([] { GetRestMethod("no scheme", "K", "V"); }),
              testing::ExitedWithCode(1), "\\[FTAL\\]");
}

} // namespace
} // namespace lib
