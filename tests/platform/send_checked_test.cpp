/*
 * Tests sendChecked against a ScriptedTransport: any HTTP status comes back as an answer, and a
 * body cut short keeps the bytes already read. A transport failure becomes a Transport error
 * carrying the transport's message. A header holding a line break, or a URL with no scheme, is
 * refused as Invalid without reaching the transport. It also pins the text of refusedRequestLine.
 */
#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "support/scripted_transport.hpp"

namespace {

using platform::ErrorKind;
using platform::Request;
using support::ScriptedTransport;

// Every request gets one header K, so a test can put a line break into its value.
Request get(std::string url, std::string headerValue = "V") {
  Request request{"GET", std::move(url), {}, std::nullopt};
  request.setHeader("K", headerValue);
  return request;
}

TEST(SendChecked, AnyStatusIsAnAnswerAndABrokenBodyKeepsTheBytesRead) {
  // ok() here reports only that an answer came: 1xx, 3xx and 401 pass just as 200 does.
  for (const long status : {199L, 200L, 299L, 300L, 401L}) {
    SCOPED_TRACE(status);
    ScriptedTransport fake(support::answer(status, "the body"));
    const auto response = platform::sendChecked(fake, get("https://h/whoami/v1"));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "the body");
  }
  // The script answers 200 and then breaks the transfer after a partial JSON text, yet the result
  // is still ok and holds that partial text.
  ScriptedTransport fake(support::brokenBody(200, R"({"id":"p)", "transfer closed"));
  const auto broken = platform::sendChecked(fake, get("https://h/x"));
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(broken->body, R"({"id":"p)");
}

TEST(SendChecked, TransportFailureAndUnbuildableRequestAreErrors) {
  ScriptedTransport failing(support::transportFailure("Could not resolve host: h"));
  const auto failed = platform::sendChecked(failing, get("https://h/x"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Transport);
  EXPECT_EQ(failed.error().message(), "Could not resolve host: h");

  ScriptedTransport never(support::answer(200, "never sent"));
  // Both requests share one transport so that its record of received requests shows neither got
  // through.
  for (const Request& request : {get("https://h/x", "line\r\nX-Injected: 1"), get("no scheme")}) {
    SCOPED_TRACE(request.url);
    const auto refused = platform::sendChecked(never, request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
  }
  // An empty request list proves both were refused before the transport was called.
  EXPECT_TRUE(never.requests.empty());
}

TEST(RefusedRequestLine, NamesMethodTargetAndStatus) {
  EXPECT_EQ(platform::refusedRequestLine("GET", "https://h/whoami/v1", 401),
            "Erreur pour la requete GET vers 'https://h/whoami/v1' code de retour HTTP : 401\n");
}

} // namespace
