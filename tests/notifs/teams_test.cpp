/*
 * Tests the Teams report of a run. sendTeamsReport posts either a connector message or an adaptive
 * card, and chooseTeamsFormat picks between them from the setting and the address's host;
 * postTeamsMessage sends the connector form. Each test installs a ScriptedTransport that answers
 * with a scripted response and records the request, then compares the body, the acceptance and the
 * captured log. A connector answer is judged by its body and a Workflows answer by its status.
 * Refusals are logged with only scheme, host and port, with the address's path and signature
 * masked in the echoed body, and transport or build failures end the run through endOnError.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notifs/connector.hpp"
#include "notifs/format.hpp"
#include "notifs/report.hpp"
#include "platform/http.hpp"
#include "sandbox/teams.hpp"
#include "support/fatal_output.hpp"
#include "support/scripted_transport.hpp"

namespace {

using notifs::TeamsFormat;
using platform::Response;
using support::answer;
using support::ScriptedTransport;
using support::withStdoutOnStderr;

// Levelled lines without their time, which the test cannot fix.
std::string withoutTimes(const std::string& log) {
  // Turns "[TAG] yyyy/mm/dd hh:mm " into "[TAG] ", so captured logs compare without the clock.
  static const std::regex time(R"((\[[A-Z]{4}\]) \d{4}/\d\d/\d\d \d\d:\d\d )");
  return std::regex_replace(log, time, "$1 ");
}

// Builds a timestamp on a fixed year and month in a zone one hour ahead, with the monotonic
// reading given in seconds. The cases keep wall clock and monotonic reading in step: 0 s to 93780
// s is 26 h 3 min, shown as "Durée : 26h3m0s".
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

/// A report with counts and times only.
notifs::Report countsReport(std::string appName, std::int64_t external, std::int64_t updated,
                            std::int64_t created, platform::Timestamp begin,
                            platform::Timestamp end) {
  // Sets only the name, counts and times; lists, record counts and API calls keep their defaults,
  // which the card shows as 0 or leaves out.
  notifs::Report report;
  report.appName = std::move(appName);
  report.countOnExternal = external;
  report.updatedInSalesforce = updated;
  report.createdInSalesforce = created;
  report.beginDate = std::move(begin);
  report.endDate = std::move(end);
  return report;
}

// Twelve external objects, 3 updated and 4 created over 5 seconds, plus the given failedTenants;
// with 0 the card has no failed-tenants fact.
notifs::Report failedReport(std::int64_t failedTenants) {
  notifs::Report report =
      countsReport("fleetledgerbridge", 12, 3, 4, at(5, 8, 0, 0, 0), at(5, 8, 0, 5, 5));
  report.failedTenants = failedTenants;
  return report;
}

// The card shows these as its last fact, "used / limit".
notifs::Report withApiCalls(notifs::Report report, std::int64_t used, std::int64_t limit) {
  report.salesforceApiCalls = notifs::ApiCalls{used, limit};
  return report;
}

// The path holds "~secret", so the tests can check that no logged or fatal line carries the path.
constexpr const char* webhook =
    "https://hooks.example:8443/webhookb2/team~secret/IncomingWebhook/key";

TEST(SendTeamsReport, PostsTheSummaryAsEscapedJson) {
  ScriptedTransport teams(answer(200, "1"));
  // The connector message keeps its text: the reconciliation and the failed tenants are
  // only on the card.
  const notifs::Report report{"fleetledgerbridge",
                              5,
                              2,
                              3,
                              at(5, 23, 59, 50, 100),
                              at(6, 0, 0, 0, 110),
                              {{"Alpha", "Workstation 10 → 12, Server 2 → 2", 2}},
                              {{"Gamma", "Workstation 100 → 10, Server 20 → 20", 90}},
                              3,
                              1,
                              2,
                              0,
                              std::nullopt};

  // value() holds whether the answer was accepted; it is true here because the scripted body is
  // "1".
  EXPECT_TRUE(notifs::sendTeamsReport(teams, report, webhook, TeamsFormat::Connector).value());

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

// A connector answer is accepted only when its body is exactly "1", whatever the status: 500 with
// "1" is accepted, while 204 with "1\n" and 200 with other text are not. Only statuses outside 2xx
// are logged, with the webhook path echoed in the body replaced by ***.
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
      {"404 echoing the address",
       answer(404, "Cannot POST /webhookb2/team~secret/IncomingWebhook/key"), false,
       refusal + "404\n\n[ERRO] Cannot POST ***\n"},
      {"body broken off after 1", support::brokenBody(200, "1", "reset"), true, ""},
      {"body broken off early", support::brokenBody(200, "", "reset"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport teams(c.response);
    testing::internal::CaptureStdout();
    // A body that breaks off after "1" still counts as accepted; one that breaks off before any
    // byte does not.
    const bool accepted = notifs::postTeamsMessage(teams, {"t", "x"}, webhook).value();
    EXPECT_EQ(withoutTimes(testing::internal::GetCapturedStdout()), c.log);
    EXPECT_EQ(accepted, c.accepted);
  }
}

// The fatal line is FTAL, the minute-precision time, then the transport's message with scheme,
// host and port only; the regex allows nothing after it.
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
                // %zz is not a valid percent escape, which makes the request unbuildable.
                support::endOnError(notifs::postTeamsMessage(
                    teams, {"t", "x"}, "https://hooks.example/webhook~secret/%zz"));
              }),
              testing::ExitedWithCode(1), R"(^\[FTAL\] [^~]+$)");
}

// A Workflows trigger address whose query carries a signature; the tests below check that it never
// reaches a log line.
constexpr const char* trigger =
    "https://default0f1e.4b.environment.api.powerplatform.com:443/powerautomate/automations/"
    "direct/workflows/7c5e0a91d2b34f6881a0/triggers/manual/paths/invoke"
    "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=kX9-2qLz_SIGNATURE-c0ffee";

TEST(SendTeamsReport, PostsAnAdaptiveCardToAWorkflowsTrigger) {
  // A 202 with an empty body counts as accepted.
  ScriptedTransport teams(answer(202, ""));
  const notifs::Report report =
      countsReport("fleetledgerbridge", 5, 2, 3, at(5, 23, 59, 50, 100), at(6, 0, 0, 0, 110));

  // Auto picks the card here because the host is not a connector host.
  EXPECT_TRUE(notifs::sendTeamsReport(teams, report, trigger, TeamsFormat::Auto).value());

  ASSERT_EQ(teams.requests.size(), 1u);
  // The card goes with a plain application/json Content-Type, without the charset the connector
  // message has. Counts, times and duration form one fact set, and the three record counts form a
  // second.
  EXPECT_EQ(support::describe(teams.requests[0]),
            std::string("POST ") + trigger +
                "\nContent-Type: application/json\n\n"
                R"({"type":"message","attachments":[{)"
                R"("contentType":"application/vnd.microsoft.card.adaptive","contentUrl":null,)"
                R"("content":{"$schema":"http://adaptivecards.io/schemas/adaptive-card.json",)"
                R"("type":"AdaptiveCard","version":"1.4","body":[)"
                R"({"type":"TextBlock","text":"Résumé pour la tâche fleetledgerbridge",)"
                R"("weight":"Bolder","size":"Medium","wrap":true},)"
                R"({"type":"FactSet","facts":[)"
                R"({"title":"Objets externes","value":"5"},)"
                R"({"title":"Objets ajoutés dans Salesforce","value":"3"},)"
                R"({"title":"Objets mis à jour dans Salesforce","value":"2"},)"
                R"({"title":"Date de début","value":"05-03-2024 23:59:50"},)"
                R"({"title":"Date de fin","value":"06-03-2024 00:00:00"},)"
                R"({"title":"Durée","value":"10s"}]},)"
                R"({"type":"FactSet","facts":[)"
                R"({"title":"Enregistrements orphelins","value":"0"},)"
                R"({"title":"Enregistrements en double","value":"0"},)"
                R"({"title":"Enregistrements refusés","value":"0"}]}]}}]})");
}

// The failed-tenants fact appears after the counts only when nonzero, the API calls come last,
// INT64_MAX is printed in full, and the job name's markup is kept as written.
TEST(SendTeamsReport, CardHoldsTheFactsOfEachReport) {
  struct Case {
    const char* name;
    notifs::Report report;
    std::string facts; ///< the card as the sandbox reads it: title, then "title : value"
  } cases[] = {
      {"nothing found",
       countsReport("fleetledgerbridge", 0, 0, 0, at(5, 8, 0, 0, 40), at(5, 8, 0, 0, 40)),
       "Résumé pour la tâche fleetledgerbridge\nObjets externes : 0\n"
       "Objets ajoutés dans Salesforce : 0\nObjets mis à jour dans Salesforce : 0\n"
       "Date de début : 05-03-2024 08:00:00\nDate de fin : 05-03-2024 08:00:00\nDurée : 0s\n"
       "Enregistrements orphelins : 0\nEnregistrements en double : 0\n"
       "Enregistrements refusés : 0\n"},
      {"large counts over a day",
       countsReport("fleetledgerbridge", INT64_MAX, 9000, 1, at(5, 0, 0, 0, 0),
                    at(6, 2, 3, 0, 93780)),
       "Résumé pour la tâche fleetledgerbridge\nObjets externes : 9223372036854775807\n"
       "Objets ajoutés dans Salesforce : 1\nObjets mis à jour dans Salesforce : 9000\n"
       "Date de début : 05-03-2024 00:00:00\nDate de fin : 06-03-2024 02:03:00\n"
       "Durée : 26h3m0s\nEnregistrements orphelins : 0\nEnregistrements en double : 0\n"
       "Enregistrements refusés : 0\n"},
      {"tenants that failed, after the counts", failedReport(2),
       "Résumé pour la tâche fleetledgerbridge\nObjets externes : 12\n"
       "Objets ajoutés dans Salesforce : 4\nObjets mis à jour dans Salesforce : 3\n"
       "Tenants en échec : 2\n"
       "Date de début : 05-03-2024 08:00:00\nDate de fin : 05-03-2024 08:00:05\nDurée : 5s\n"
       "Enregistrements orphelins : 0\nEnregistrements en double : 0\n"
       "Enregistrements refusés : 0\n"},
      {"Salesforce API calls, last", withApiCalls(failedReport(0), 13500, 15000),
       "Résumé pour la tâche fleetledgerbridge\nObjets externes : 12\n"
       "Objets ajoutés dans Salesforce : 4\nObjets mis à jour dans Salesforce : 3\n"
       "Date de début : 05-03-2024 08:00:00\nDate de fin : 05-03-2024 08:00:05\nDurée : 5s\n"
       "Enregistrements orphelins : 0\nEnregistrements en double : 0\n"
       "Enregistrements refusés : 0\nAppels API Salesforce : 13500 / 15000\n"},
      {"job name with markup",
       countsReport("flb <b>&amp;</b>", 1, 0, 1, at(5, 8, 0, 0, 0), at(5, 8, 1, 30, 90)),
       "Résumé pour la tâche flb <b>&amp;</b>\nObjets externes : 1\n"
       "Objets ajoutés dans Salesforce : 1\nObjets mis à jour dans Salesforce : 0\n"
       "Date de début : 05-03-2024 08:00:00\nDate de fin : 05-03-2024 08:01:30\n"
       "Durée : 1m30s\nEnregistrements orphelins : 0\nEnregistrements en double : 0\n"
       "Enregistrements refusés : 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport teams(answer(202, ""));
    ASSERT_TRUE(notifs::sendTeamsReport(teams, c.report, trigger, TeamsFormat::Workflows).value());
    // value_or("") makes a request without a body compare as empty.
    const std::string body = teams.requests.at(0).body.value_or("");
    EXPECT_EQ(sandbox::cardProblem(body), "") << body;
    // readableMessage's text ends with one more line feed than the facts, hence the added "\n".
    EXPECT_EQ(sandbox::readableMessage(body), c.facts + "\n") << body;
    // Teams takes at most 28 KB.
    EXPECT_LT(body.size(), 2048u);
  }
}

/// The card of `report` as the sandbox reads it, checked as the flow would.
std::string postedCard(const notifs::Report& report) {
  // Posts the report in the Workflows format and checks that the card is accepted and well formed
  // before returning its body.
  ScriptedTransport teams(answer(202, ""));
  EXPECT_TRUE(notifs::sendTeamsReport(teams, report, trigger, TeamsFormat::Workflows).value());
  const std::string body = teams.requests.at(0).body.value_or("");
  EXPECT_EQ(sandbox::cardProblem(body), "") << body;
  return body;
}

notifs::Report reconciled(std::vector<notifs::TenantMove> changes,
                          std::vector<notifs::TenantMove> held) {
  // Nine external objects, 4 updated and 1 created over one second, with 3 orphans and 1
  // duplicate, which appear among the last facts.
  notifs::Report report =
      countsReport("fleetledgerbridge", 9, 4, 1, at(5, 8, 0, 0, 0), at(5, 8, 0, 1, 1));
  report.changes = std::move(changes);
  report.held = std::move(held);
  report.orphanRecords = 3;
  report.duplicateRecords = 1;
  return report;
}

TEST(SendTeamsReport, CardListsTheLargestChangesAndEveryHeldTenantAfterTheFacts) {
  std::vector<notifs::TenantMove> changes;
  // Twelve changes whose sizes equal their numbers, except T5, whose size of 100 puts it first.
  for (int n = 1; n <= 12; ++n)
    changes.push_back({std::string("T") + std::to_string(n),
                       std::string("Workstation 0 → ") + std::to_string(n) + ", Server 1 → 1",
                       n == 5 ? 100.0 : static_cast<double>(n)});
  const std::string body =
      postedCard(reconciled(std::move(changes), {{"Gamma",
                                                  "Workstation 100 → 10, Server 20 → "
                                                  "20",
                                                  90}}));
  // The ten largest changes are listed by size, T5 and then T12 down to T3 without T5's own place,
  // and "… et 2 autres" stands for T2 and T1. The held updates follow, then the record counts.
  EXPECT_EQ(sandbox::readableMessage(body),
            "Résumé pour la tâche fleetledgerbridge\nObjets externes : 9\n"
            "Objets ajoutés dans Salesforce : 1\nObjets mis à jour dans Salesforce : 4\n"
            "Date de début : 05-03-2024 08:00:00\nDate de fin : 05-03-2024 08:00:01\n"
            "Durée : 1s\n"
            "Quantités modifiées\n"
            "T5 : Workstation 0 → 5, Server 1 → 1\n"
            "T12 : Workstation 0 → 12, Server 1 → 1\n"
            "T11 : Workstation 0 → 11, Server 1 → 1\n"
            "T10 : Workstation 0 → 10, Server 1 → 1\n"
            "T9 : Workstation 0 → 9, Server 1 → 1\n"
            "T8 : Workstation 0 → 8, Server 1 → 1\n"
            "T7 : Workstation 0 → 7, Server 1 → 1\n"
            "T6 : Workstation 0 → 6, Server 1 → 1\n"
            "T4 : Workstation 0 → 4, Server 1 → 1\n"
            "T3 : Workstation 0 → 3, Server 1 → 1\n"
            "… et 2 autres\n"
            "Mises à jour retenues\n"
            "Gamma : Workstation 100 → 10, Server 20 → 20\n"
            "Enregistrements orphelins : 3\nEnregistrements en double : 1\n"
            "Enregistrements refusés : 0\n\n")
      << body;
}

TEST(SendTeamsReport, CardStaysFarBelowTeamsLimitWhateverTheChanges) {
  // Long names are cut, never inside a character (here the "é" across byte 100).
  const std::string longName = std::string(99, 'N') + "é" + std::string(300, 'N');
  std::vector<notifs::TenantMove> changes;
  std::vector<notifs::TenantMove> held;
  // 400 changes and 400 held updates, each under a name of 99 ASCII bytes, a two-byte é and 300
  // more bytes.
  for (int n = 0; n < 400; ++n) {
    changes.push_back({longName, "Workstation 1000000 → 2000000, Server 1000000 → 2000000", 2e6});
    held.push_back({longName, "Workstation 1000000 → 1, Server 1000000 → 1", 2e6});
  }
  const std::string body = postedCard(reconciled(std::move(changes), std::move(held)));
  // Under half of 28 KB, that is 14336 bytes.
  EXPECT_LT(body.size(), 28u * 1024 / 2) << body;
  const std::string card = sandbox::readableMessage(body);
  // The name is cut after its 99 ASCII bytes and ends with "…", so the é is dropped whole.
  EXPECT_NE(card.find("\n" + std::string(99, 'N') + "… : Workstation 1000000 → 2000000"),
            std::string::npos)
      << card;
  // Both lists show ten entries, and each ends with "… et 390 autres" before the next section.
  EXPECT_NE(card.find("… et 390 autres\nMises à jour retenues"), std::string::npos) << card;
  EXPECT_NE(card.find("… et 390 autres\nEnregistrements orphelins : 3"), std::string::npos) << card;
}

// A Workflows answer is judged by its status alone: any 2xx accepts it, even with an empty or
// broken body, and a 400 whose body is "1" refuses it. In the logged 404 body the trigger path and
// the sig value become ***.
TEST(SendTeamsReport, WorkflowsTriggerIsJudgedByItsStatus) {
  const std::string refusal = "[ERRO] Erreur pour la requete POST vers "
                              "'https://default0f1e.4b.environment.api.powerplatform.com:443' "
                              "code de retour HTTP : ";
  const notifs::Report report =
      countsReport("fleetledgerbridge", 1, 1, 0, at(5, 8, 0, 0, 0), at(5, 8, 0, 1, 1));
  struct Case {
    const char* name;
    Response response;
    bool accepted;
    std::string log;
  } cases[] = {
      {"202, the flow started", answer(202, ""), true, ""},
      {"200 from a relay", answer(200, "ok"), true, ""},
      {"202 whose body broke off", support::brokenBody(202, "", "reset"), true, ""},
      {"401 wrong signature",
       answer(401, R"({"error":{"code":"DirectApiInvalidAuthorizationSignature"}})"), false,
       refusal +
           "401\n\n[ERRO] {\"error\":{\"code\":\"DirectApiInvalidAuthorizationSignature\"}}\n"},
      {"400 with the body 1", answer(400, "1"), false, refusal + "400\n\n[ERRO] 1\n"},
      {"404 from a relay echoing the address",
       answer(404, "No route for /powerautomate/automations/direct/workflows/7c5e0a91d2b34f6881a0/"
                   "triggers/manual/paths/invoke (sig=kX9-2qLz_SIGNATURE-c0ffee)"),
       false, refusal + "404\n\n[ERRO] No route for *** (sig=***)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport teams(c.response);
    testing::internal::CaptureStdout();
    const bool accepted =
        notifs::sendTeamsReport(teams, report, trigger, TeamsFormat::Workflows).value();
    EXPECT_EQ(withoutTimes(testing::internal::GetCapturedStdout()), c.log);
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST(SendTeamsReportDeathTest, TriggerOutOfReachEndsTheRunWithoutPathOrQuery) {
  ScriptedTransport teams(support::transportFailure(
      "POST https://default0f1e.4b.environment.api.powerplatform.com:443: Connection refused"));
  const notifs::Report report =
      countsReport("fleetledgerbridge", 0, 0, 0, at(5, 8, 0, 0, 0), at(5, 8, 0, 0, 0));
  // The fatal line names the trigger's host and port and ends there, with neither path nor query.
  EXPECT_EXIT(withStdoutOnStderr([&] {
                support::endOnError(
                    notifs::sendTeamsReport(teams, report, trigger, TeamsFormat::Workflows));
              }),
              testing::ExitedWithCode(1),
              R"(^\[FTAL\] [0-9/ :]{16} POST https://default0f1e\.4b\.environment\.api\.)"
              R"(powerplatform\.com:443: Connection refused
$)");
}

// With Auto, the connector hosts give Connector: subdomains of the Office 365 webhook domain (in
// any letter case, with a port or a trailing dot) and the two Outlook hosts. Any other address
// gives Workflows, including lookalike hosts, the domain appearing only in the path, an IPv6
// literal or an address that does not parse. An explicit setting wins over the host.
TEST(TeamsFormat, ChosenFromTheSettingAndTheHost) {
  const std::string connectorPath = "/webhookb2/4f7c@d0e/IncomingWebhook/9a8b/55aa";
  struct Case {
    TeamsFormat setting;
    std::string url;
    TeamsFormat expected;
  } cases[] = {
      {TeamsFormat::Auto, "https://acme.webhook.office.com" + connectorPath,
       TeamsFormat::Connector},
      {TeamsFormat::Auto, "https://ACME.Webhook.Office.com:443" + connectorPath,
       TeamsFormat::Connector},
      {TeamsFormat::Auto, "https://acme.webhook.office.com." + connectorPath,
       TeamsFormat::Connector},
      {TeamsFormat::Auto, "https://outlook.office.com/webhook/4f7c", TeamsFormat::Connector},
      {TeamsFormat::Auto, "https://outlook.office365.com/webhook/4f7c", TeamsFormat::Connector},
      {TeamsFormat::Auto, trigger, TeamsFormat::Workflows},
      {TeamsFormat::Auto,
       "https://prod-27.westeurope.logic.azure.com:443/workflows/4b5c/triggers/manual/paths/"
       "invoke?api-version=2016-06-01&sig=x",
       TeamsFormat::Workflows},
      {TeamsFormat::Auto, "https://relay.example.org/teams", TeamsFormat::Workflows},
      {TeamsFormat::Auto, "https://webhook.office.com.example.org/hook", TeamsFormat::Workflows},
      {TeamsFormat::Auto, "https://evilwebhook.office.com/hook", TeamsFormat::Workflows},
      {TeamsFormat::Auto, "https://outlook.office.com.example.org/hook", TeamsFormat::Workflows},
      {TeamsFormat::Auto, "https://relay.example.org/acme.webhook.office.com",
       TeamsFormat::Workflows},
      {TeamsFormat::Auto, "https://[2001:db8::1]:8443/hook", TeamsFormat::Workflows},
      {TeamsFormat::Auto, "not an address %zz", TeamsFormat::Workflows},
      {TeamsFormat::Workflows, "https://acme.webhook.office.com" + connectorPath,
       TeamsFormat::Workflows},
      {TeamsFormat::Connector, "https://relay.example.org/teams", TeamsFormat::Connector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(notifs::chooseTeamsFormat(c.setting, c.url), c.expected);
  }
}

// Only the exact lowercase names parse; capitals, a trailing space, an empty string or a near name
// give nullopt.
TEST(TeamsFormat, ParsesOnlyTheThreeNames) {
  EXPECT_EQ(notifs::parseTeamsFormat("auto"), TeamsFormat::Auto);
  EXPECT_EQ(notifs::parseTeamsFormat("workflows"), TeamsFormat::Workflows);
  EXPECT_EQ(notifs::parseTeamsFormat("connector"), TeamsFormat::Connector);
  for (const char* other : {"html", "Workflows", "auto ", "", "workflow"})
    EXPECT_EQ(notifs::parseTeamsFormat(other), std::nullopt) << other;
}

// For Workflows on a trigger host, the query needs a parameter named exactly sig with a non-empty
// value, in any position; a relay needs none. A connector message to an Office 365 connector host
// is flagged, while one to a relay passes.
TEST(TeamsFormat, AnAddressThatCannotDeliverIsToldByItsForm) {
  const std::string workflowTrigger =
      "https://prod-00.westeurope.logic.azure.com:443/workflows/7c5e/"
      "triggers/manual/paths/invoke?api-version=1&sv=1.0";
  const struct {
    const char* name;
    std::string url;
    TeamsFormat format;
    bool delivers;
  } cases[] = {
      {"workflowTrigger with its sig", workflowTrigger + "&sig=k9X", TeamsFormat::Workflows, true},
      {"sig first", "https://env.api.powerplatform.com/p?sig=k9X&sv=1", TeamsFormat::Workflows,
       true},
      {"workflowTrigger without sig", workflowTrigger, TeamsFormat::Workflows, false},
      {"empty sig", workflowTrigger + "&sig=", TeamsFormat::Workflows, false},
      {"empty sig among others", workflowTrigger + "&sig=&x=1", TeamsFormat::Workflows, false},
      {"a parameter ending in sig", workflowTrigger + "&xsig=k9X", TeamsFormat::Workflows, false},
      {"a relay of one's own", "https://relay.example.com/teams", TeamsFormat::Workflows, true},
      {"Office 365 connector", "https://acme.webhook.office.com/webhookb2/x",
       TeamsFormat::Connector, false},
      {"connector message to a relay", "https://relay.example.com/teams", TeamsFormat::Connector,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is empty when the address can deliver, and otherwise holds a text saying why it
    // cannot.
    const std::optional<std::string> problem = notifs::teamsAddressProblem(c.url, c.format);
    EXPECT_EQ(!problem.has_value(), c.delivers) << problem.value_or("");
    // The address is a secret: the text never repeats its path or query.
    for (const char* secretPart : {"7c5e", "webhookb2", "api-version"})
      EXPECT_EQ(problem.value_or("").find(secretPart), std::string::npos) << problem.value_or("");
  }
}

} // namespace
