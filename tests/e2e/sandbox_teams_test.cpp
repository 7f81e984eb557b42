// The sandbox's Teams as a peer: the Workflows triggers check their query and the
// card envelope as a flow would, and the log shows what a flow would fail on.

#include "sandbox/teams.hpp"
#include "sandbox_peer.hpp"

namespace e2e {
namespace {

// Registered in `SetUp` with its path and `kSig`; URLs built from it reach a known workflow.
constexpr const char* kPowerPlatformHost = "default1a2b.03.environment.api.powerplatform.com";
constexpr const char* kPowerPlatformPath =
    "/powerautomate/automations/direct/workflows/9f8e7d6c/triggers/manual/paths/invoke";
constexpr const char* kLogicAppsHost = "prod-27.westeurope.logic.azure.com";
constexpr const char* kLogicAppsPath = "/workflows/4b5c6d/triggers/manual/paths/invoke";
// The signature that both registered workflows expect in the `sig` parameter; any other value is
// refused with DirectApiInvalidAuthorizationSignature.
constexpr const char* kSig = "Zt3-secret-signature_x9";

// `sp` stays percent-encoded on the wire, because `SandboxPeer` turns off URL encoding and sends
// the target exactly as written.
std::string triggerQuery(std::string_view sig = kSig) {
  return "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=" + std::string(sig);
}

/// An envelope around `card` as Workflows expects it.
std::string envelope(const std::string& card,
                     const std::string& contentType = "application/vnd.microsoft.card.adaptive") {
  // `content` is inserted raw, so `card` must already be JSON text. `contentType` can be
  // overridden to send a card type other than adaptive.
  return R"({"type":"message","attachments":[{"contentType":")" + contentType +
         R"(","contentUrl":null,"content":)" + card + "}]}";
}

// `version` is inserted inside quotes and `body` raw, so `body` must be a JSON array text such as
// "[]".
std::string card(const std::string& version, const std::string& body) {
  return R"({"$schema":"http://adaptivecards.io/schemas/adaptive-card.json","type":"AdaptiveCard","version":")" +
         version + R"(","body":)" + body + "}";
}

// A title TextBlock and a FactSet. `readableMessage` renders them as the title line followed by
// one "title : value" line per fact.
const std::string kReportBody =
    R"([{"type":"TextBlock","text":"Résumé pour la tâche fleetledgerbridge","weight":"Bolder","size":"Medium","wrap":true},)"
    R"({"type":"FactSet","facts":[{"title":"Objets externes","value":"12"},{"title":"Durée","value":"1m3s"}]}])";

class SandboxTeamsTest : public SandboxPeer {
protected:
  // Two workflows share `kSig`; any other workflow id on these hosts answers 404 WorkflowNotFound.
  void SetUp() override {
    SandboxPeer::SetUp();
    sandbox::Scenario scenario = baseScenario();
    scenario.teams.workflows = {{kPowerPlatformHost, kPowerPlatformPath, kSig},
                                {kLogicAppsHost, kLogicAppsPath, kSig}};
    startSandbox(std::move(scenario));
  }
};

// Like a flow trigger, the sandbox accepts every well-addressed POST with 202 and an empty body,
// however bad the payload. A payload problem shows only in the request log's `problem` field.
TEST_F(SandboxTeamsTest, TriggerAnswers202AndRecordsWhatTheFlowWouldFailOn) {
  // The explicit ":443" checks that a URL with a port reaches the same workflow; `send` takes the
  // port from the authority.
  const std::string powerPlatform =
      std::string("https://") + kPowerPlatformHost + ":443" + kPowerPlatformPath + triggerQuery();
  const std::string logicApps =
      std::string("https://") + kLogicAppsHost + kLogicAppsPath + triggerQuery();
  struct Case {
    const char* name;
    std::string url, body;
    std::string problem; ///< a part of the recorded problem; empty: none
    // Cases that check no header leave this default, which the trigger accepts.
    std::string contentType = "application/json";
  };
  // The last case pads a TextBlock with 29 × 1024 characters, which puts the body over the 28 KB
  // limit.
  const Case cases[] = {
      {"report card, Power Platform address", powerPlatform, envelope(card("1.4", kReportBody)),
       ""},
      {"report card, Logic Apps address", logicApps, envelope(card("1.2", kReportBody)), ""},
      {"connector message", powerPlatform, R"({"title":"t","text":"x"})", "no attachments"},
      {"not JSON", powerPlatform, "Objets externes : 12", "not a JSON object"},
      {"type other than message", powerPlatform,
       R"({"type":"card","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive","content":)" +
           card("1.4", kReportBody) + "}]}",
       "\"type\" is not \"message\""},
      {"hero card content type", powerPlatform,
       envelope(card("1.4", kReportBody), "application/vnd.microsoft.card.hero"),
       "attachment 1: contentType"},
      {"content not a card", powerPlatform, envelope(R"({"type":"Message"})"),
       "content is not an AdaptiveCard"},
      {"version 1.5", powerPlatform, envelope(card("1.5", kReportBody)), "card version 1.5"},
      {"no version", powerPlatform,
       envelope(R"({"type":"AdaptiveCard","body":)" + kReportBody + "}"), "no version"},
      {"empty body", powerPlatform, envelope(card("1.4", "[]")), "card body is empty"},
      {"element without type", powerPlatform, envelope(card("1.4", R"([{"text":"x"}])")),
       "element 1 has no type"},
      {"card with a charset", powerPlatform, envelope(card("1.4", kReportBody)), "",
       "application/json; charset=utf-8"},
      {"card sent as text", powerPlatform, envelope(card("1.4", kReportBody)),
       "Content-Type is not application/json", "text/plain"},
      {"above 28 KB", powerPlatform,
       envelope(card("1.4",
                     R"([{"type":"TextBlock","text":")" + std::string(29 * 1024, 'x') + R"("}])")),
       "Teams takes at most 28 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerAnswer answer = send("POST", c.url, {{"Content-Type", c.contentType}}, c.body);
    // Even the cases with a problem get 202, so the status alone never reveals a bad card.
    EXPECT_EQ(answer.status, 202) << answer.describe();
    EXPECT_EQ(answer.body, "");
    // Each case sends one request, so the last logged request is the one just made.
    sandbox::RecordedRequest logged = box().requests().back();
    EXPECT_EQ(logged.status, 202);
    // A problem is matched by substring, so a case needs to name only a distinctive part of the
    // message.
    if (c.problem.empty())
      EXPECT_EQ(logged.problem, "");
    else
      EXPECT_NE(logged.problem.find(c.problem), std::string::npos) << logged.problem;
  }
}

// Addressing faults are refused before any card checks run, each with a status and an `error.code`
// in a JSON body.
TEST_F(SandboxTeamsTest, TriggerRefusesAsLogicAppsDoes) {
  const std::string base = std::string("https://") + kPowerPlatformHost + kPowerPlatformPath;
  const std::string body = envelope(card("1.4", kReportBody));
  struct Case {
    const char* name;
    std::string method, url;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"wrong sig", "POST", base + triggerQuery("forged"), 401,
       "DirectApiInvalidAuthorizationSignature"},
      {"wrong permission", "POST",
       base + "?api-version=1&sp=%2Ftriggers%2Fother%2Frun&sv=1.0&sig=" + kSig, 401,
       "DirectApiInvalidAuthorizationSignature"},
      {"no sig", "POST", base + "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0", 401,
       "DirectApiAuthorizationRequired"},
      {"no api-version", "POST", base + "?sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=" + kSig, 400,
       "MissingApiVersionParameter"},
      {"GET", "GET", base + triggerQuery(), 400, "TriggerRequestMethodNotValid"},
      {"unknown workflow", "POST",
       std::string("https://") + kPowerPlatformHost +
           "/powerautomate/automations/direct/workflows/0000/triggers/manual/paths/invoke" +
           triggerQuery(),
       404, "WorkflowNotFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The GET case sends no body, so only its method can cause the refusal.
    PeerAnswer answer = send(c.method, c.url, {{"Content-Type", "application/json"}},
                             c.method == "GET" ? "" : body);
    EXPECT_EQ(answer.status, c.status) << answer.describe();
    // Throws if the body is not JSON, so every refusal must answer with a JSON error body.
    const sandbox::Json error = sandbox::parseOrThrow(answer.body, "error body");
    ASSERT_TRUE(error.contains("error")) << answer.body;
    EXPECT_EQ(sandbox::textMember(error.at("error"), "code"), c.code);
  }
}

// Compares the two Teams paths on JSON a strict reader refuses: the connector webhook rejects it
// outright, while the trigger accepts it and only logs it.
TEST_F(SandboxTeamsTest, BodiesThatAreNotStrictJsonAreNeitherPostedNorShown) {
  // `teamsPath` names the connector webhook registered by the base scenario.
  const std::string connector = std::string("https://acme.webhook.office.com") + teamsPath;
  const std::string trigger =
      std::string("https://") + kPowerPlatformHost + kPowerPlatformPath + triggerQuery();
  for (const NotStrictJson& spoilt : notStrictJson(R"({"title":"t","text":"x"})")) {
    SCOPED_TRACE(spoilt.name);
    const PeerAnswer refused =
        send("POST", connector, {{"Content-Type", "application/json"}}, spoilt.body);
    EXPECT_EQ(refused.status, 400) << refused.describe();
    EXPECT_EQ(refused.body, "Summary or Text is required.");
    // `readableMessage` shows nothing for a non-strict body, so it never appears as a readable
    // message.
    EXPECT_EQ(sandbox::readableMessage(spoilt.body), "");
  }
  for (const NotStrictJson& spoilt : notStrictJson(envelope(card("1.4", kReportBody)))) {
    SCOPED_TRACE(spoilt.name);
    const PeerAnswer accepted =
        send("POST", trigger, {{"Content-Type", "application/json"}}, spoilt.body);
    EXPECT_EQ(accepted.status, 202) << accepted.describe();
    // The trigger's log gives one problem for every kind of spoiled body.
    EXPECT_EQ(box().requests().back().problem, "the body is not a JSON object");
  }
}

// A card becomes its title and then "title : value" per fact, ending with a blank line. A
// connector message becomes its title and then its text with tags removed, with `</br>` turned
// into a line break: "Objets externes : <b>3</b></br>Durée : <i>2s</i>" gives "Objets externes :
// 3\nDurée : 2s".
TEST(SandboxTeamsMessages, ReadableFormShowsTitleAndFactsOrTextLines) {
  EXPECT_EQ(sandbox::readableMessage(envelope(card("1.4", kReportBody))),
            "Résumé pour la tâche fleetledgerbridge\nObjets externes : 12\nDurée : 1m3s\n\n");
  EXPECT_EQ(sandbox::readableMessage(
                R"({"title":"Résumé","text":"Objets externes : <b>3</b></br>Durée : <i>2s</i>"})"),
            "Résumé\nObjets externes : 3\nDurée : 2s\n");
  // A record built by hand, so the table's format is checked without sending a request.
  sandbox::RecordedRequest logged;
  logged.host = kLogicAppsHost;
  logged.method = "POST";
  logged.target = "/workflows/x";
  logged.status = 202;
  logged.problem = "no attachments";
  std::string table = sandbox::requestsTable({logged}, false);
  // The recorded problem appears in brackets after the arrow and status.
  EXPECT_NE(table.find("-> 202  [no attachments]"), std::string::npos) << table;
}

} // namespace
} // namespace e2e
