#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notifs/report.hpp"
#include "notifs/teams.hpp"
#include "platform/http.hpp"
#include "support/fatal_output.hpp"
#include "support/scripted_transport.hpp"

namespace {

using platform::Response;
using support::answer;
using support::ScriptedTransport;
using support::withStdoutOnStderr;

// Levelled lines without their time, which the test cannot fix.
std::string withoutTimes(const std::string& log) {
  static const std::regex time(R"((\[[A-Z]{4}\]) \d{4}/\d\d/\d\d \d\d:\d\d )");
  return std::regex_replace(log, time, "$1 ");
}

platform::Timestamp at(int day, int hour, int minute, int second, std::int64_t monotonicSeconds) {
  platform::Timestamp t;
  t.year = 2024;
  t.month = 3;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.offsetSeconds = 3600;
  t.zone = "CET";
  t.monotonicNanos = monotonicSeconds * 1'000'000'000;
  return t;
}

constexpr const char* webhook =
    "https://hooks.example:8443/webhookb2/team~secret/IncomingWebhook/key";

TEST(SendTeamsReport, PostsTheSummaryAsEscapedJson) {
  ScriptedTransport teams(answer(200, "1"));
  const notifs::Report report{"fleetledgerbridge", 5, 2, 3, at(5, 23, 59, 50, 100),
                              at(6, 0, 0, 0, 110)};

  EXPECT_TRUE(notifs::sendTeamsReport(teams, report, webhook).value());

  ASSERT_EQ(teams.requests.size(), 1u);
  const platform::Request& post = teams.requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.url, webhook);
  EXPECT_EQ(post.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(post.body,
            R"({"title":"Résumé pour la tâche fleetledgerbridge",)"
            R"("text":"Objets externes : \u003cb\u003e5\u003c/b\u003e\u003c/br\u003e)"
            R"(Objets ajoutés dans Salesforce : \u003cb\u003e3\u003c/b\u003e\u003c/br\u003e)"
            R"(Objets mis à jour dans Salesforce : \u003cb\u003e2\u003c/b\u003e\u003c/br\u003e)"
            R"(__________\u003c/br\u003e)"
            R"(Date de début : \u003ci\u003e05-03-2024 23:59:50\u003c/i\u003e\u003c/br\u003e)"
            R"(Date de fin : \u003ci\u003e06-03-2024 00:00:00\u003c/i\u003e\u003c/br\u003e)"
            R"(Durée : \u003ci\u003e10s\u003c/i\u003e"})");
}

TEST(PostTeamsMessage, JudgesTheAnswerByItsBodyAndLogsRefusals) {
  const std::string refusal = "[ERRO] Erreur pour la requete POST vers "
                              "'https://hooks.example:8443' code de retour HTTP : ";
  struct Case {
    const char* name;
    Response response;
    bool accepted;
    std::string log;
  } cases[] = {
      {"200 with 1", answer(200, "1"), true, ""},
      {"200 empty", answer(200, ""), false, ""},
      {"200 other text", answer(200, "Summary or Text is required."), false, ""},
      {"204 with 1 and a line feed", answer(204, "1\n"), false, ""},
      {"400 with text", answer(400, "Bad payload"), false, refusal + "400\n\n[ERRO] Bad payload\n"},
      {"500 with 1", answer(500, "1"), true, refusal + "500\n\n[ERRO] 1\n"},
      {"body broken off after 1", support::brokenBody(200, "1", "reset"), true, ""},
      {"body broken off early", support::brokenBody(200, "", "reset"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport teams(c.response);
    testing::internal::CaptureStdout();
    const bool accepted = notifs::postTeamsMessage(teams, {"t", "x"}, webhook).value();
    EXPECT_EQ(withoutTimes(testing::internal::GetCapturedStdout()), c.log);
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST(PostTeamsMessageDeathTest, TransportFailureEndsTheRunWithoutTheWebhookPath) {
  ScriptedTransport teams(
      support::transportFailure("POST https://hooks.example:8443: Connection refused"));
  EXPECT_EXIT(withStdoutOnStderr([&] {
                support::endOnError(notifs::postTeamsMessage(teams, {"t", "x"}, webhook));
              }),
              testing::ExitedWithCode(1),
              R"(^\[FTAL\] [0-9/ :]{16} POST https://hooks\.example:8443: Connection refused
$)");
}

TEST(PostTeamsMessageDeathTest, UnbuildableRequestEndsTheRunWithoutTheWebhookPath) {
  ScriptedTransport teams(answer(200, "1"));
  // '~' appears only in the path: the line must not contain it.
  EXPECT_EXIT(withStdoutOnStderr([&] {
                support::endOnError(notifs::postTeamsMessage(
                    teams, {"t", "x"}, "https://hooks.example/webhook~secret/%zz"));
              }),
              testing::ExitedWithCode(1), R"(^\[FTAL\] [^~]+$)");
}

} // namespace
