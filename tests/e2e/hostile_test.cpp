// Runs against hostile peers: each answer that would send a credential or a record
// elsewhere, or make the run endless, ends it with a named line before any write.

#include <functional>
#include <regex>
#include <set>

#include "run_fixture.hpp"

namespace e2e {
namespace {

// Host of the Salesforce instance; expectNothingLeft counts it among the hosts a run may reach.
constexpr const char* kInstance = "acme.my.salesforce.com";
// Expected final message of the three cases where the username login is refused, names an instance
// in clear or outside Salesforce, or is redirected; it passes through literal() so the dots in the
// quoted username match only themselves.
const std::string fatalLogin = "Erreur à l'authentification pour 'integration@acme.example'";

// One hostile case: a change to a fresh base scenario, environment overrides, and what the run's
// last log line must be.
struct Case {
  const char* name;
  // Runs on the scenario before the sandbox starts; `none` leaves the base scenario as it is.
  std::function<void(sandbox::Scenario&)> arrange;
  std::map<std::string, std::string> settings; ///< replaced or added variables
  std::string lastTag;                         ///< of the run's last line
  // Matched with std::regex_match, so the pattern must cover the whole message, not a part of it;
  // fixed text therefore goes through literal().
  std::string lastMessage;                     ///< a regular expression
};

// Host of another party; a case that points the program there lists it in foreignHosts, and
// because it is absent from the allowed set in expectNothingLeft, any request that reaches it
// fails that check.
constexpr const char* kCollector = "collector.evil.example";

/// The answers of `host` to `method` requests redirect to the collector of another party.
std::function<void(sandbox::Scenario&)> redirectToCollector(std::string host, std::string method,
                                                            std::string path, int status) {
  // `[=]` copies host, method, path and status into the closure, which outlives this call and runs
  // only when check() arranges the case.
  return [=](sandbox::Scenario& s) {
    // Replaces any foreign hosts of the base scenario rather than adding to them.
    s.foreignHosts = {kCollector};
    sandbox::Fault fault = answer(host, method, path, status, "");
    fault.headers = {{"Location", std::string("https://") + kCollector + "/collect"}};
    s.faults.push_back(fault);
  };
}

/// The tenant list answers with a body that is too large, or that never ends.
std::function<void(sandbox::Scenario&)> tenantListBody(sandbox::Fault::Kind kind) {
  return [kind](sandbox::Scenario& s) {
    sandbox::Fault fault = answer("api.central.sophos.com", "GET", "/partner/v1/tenants", 200, "");
    fault.kind = kind;
    // 300 << 20 is 300 × 1,048,576 = 314,572,800 bytes, about nine times the 32 MiB cap that the
    // expected tooLarge line names.
    fault.bodyBytes = std::size_t{300} << 20;
    s.faults.push_back(fault);
  };
}

/// `text` as a regular expression that matches it literally.
std::string literal(const std::string& text) {
  // The pattern matches each ECMAScript metacharacter, and the format `\$&` writes a backslash
  // before the whole match. For example, "v51.0" becomes "v51\.0" and "(code HTTP 307)" becomes
  // "\(code HTTP 307\)".
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

/// Serves the first tenant from `apiHost` (the tenant list names it, its host answers).
std::function<void(sandbox::Scenario&)> firstTenantOn(std::string apiHost) {
  return [apiHost](sandbox::Scenario& s) {
    // at(0) throws std::out_of_range if the base scenario has no tenant.
    sandbox::ScenarioTenant& tenant = s.sophos.tenants.at(0);
    // Both fields are set: item["apiHost"] is what the tenant list serves, and apiHost is what
    // expectNothingLeft reads to widen the allowed hosts, so the two must agree.
    tenant.apiHost = apiHost;
    tenant.item["apiHost"] = apiHost;
  };
}

class HostileTest : public E2eTest {
protected:
  // Each case gets its own fresh base scenario and its own sandbox start, so one case's faults
  // never reach the next.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      sandbox::Scenario scenario = baseScenario();
      c.arrange(scenario);
      // The local scenario is moved from after this line; expectNothingLeft reads the fixture's
      // scenario_ instead.
      startSandbox(std::move(scenario));
      const RunResult run = runProgram(c.settings);

      EXPECT_EQ(run.exitStatus, 1) << run.describe();
      const std::vector<LogLine> lines = run.lines();
      // ASSERT_* returns from check() itself, so a run with no log lines also skips every case
      // that follows it.
      ASSERT_FALSE(lines.empty()) << run.describe();
      EXPECT_EQ(lines.back().tag, c.lastTag) << run.describe();
      EXPECT_TRUE(std::regex_match(lines.back().message, std::regex(c.lastMessage)))
          << c.lastMessage << "\n"
          << run.describe();
      expectNothingLeft();
    }
  }

  /// Every request went over https to a host of the three services that the scenario
  /// names, and none wrote to Salesforce.
  void expectNothingLeft() {
    // The webhook host is allowed here only so that a request to it is reported as "a report" on
    // its own line rather than as an unknown host.
    std::set<std::string> allowed{"id.sophos.com", "api.central.sophos.com", "login.salesforce.com",
                                  kInstance, "acme.webhook.office.com"};
    for (const sandbox::ScenarioTenant& tenant : scenario_.sophos.tenants)
      if (tenant.apiHost.starts_with("https://") && tenant.apiHost.ends_with(".sophos.com"))
        allowed.insert(sandbox::hostOfUrl(tenant.apiHost));
    for (const sandbox::RecordedRequest& r : box().requests()) {
      const std::string request = r.scheme + "://" + r.host + " " + r.method + " " + r.target;
      EXPECT_EQ(r.scheme, "https") << request;
      EXPECT_TRUE(allowed.contains(r.host)) << request;
      // Any method other than GET under the data API path counts as a write, whatever its body.
      EXPECT_FALSE(r.target.starts_with("/services/data/") && r.method != "GET")
          << "a write: " << request;
      EXPECT_NE(r.host, "acme.webhook.office.com") << "a report: " << request;
    }
    // These record counts check the org's state, alongside the request checks: a write that the
    // target filter missed would still leave a record behind.
    EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 0u);
    EXPECT_EQ(recordCount("Sophos_Firewall__c"), 0u);
  }
};

TEST_F(HostileTest, AnswersThatWouldLeakOrNeverEndStopTheRun) {
  // Leaves the base scenario untouched, for cases that change only the environment.
  const auto none = [](sandbox::Scenario&) {};
  const std::string refusedHost = "Le tenant 'tenant-usage' a une adresse d'API refusée : ";
  const std::string refusedHostTail = "' (https:// et un hôte en .sophos.com attendus)";
  // Shared by the Oversized and the Endless body, so both must stop at the same 32 MiB cap.
  const std::string tooLarge =
      "GET https://api.central.sophos.com: réponse refusée, plus de 32 Mio";
  // Every case but the last ends on an FTAL line. The looping query cursor ends on an ERRO line,
  // yet check() still requires exit status 1 and no write.
  check({
      {"Salesforce login address in clear",
       none,
       {{"SALESFORCE_URL", "http://login.salesforce.com"}},
       "FTAL",
       literal("La variable d'environnement 'SALESFORCE_URL' doit être une adresse https://")},
      {"Teams webhook in clear",
       none,
       {{"TEAMS_URL", std::string("http://acme.webhook.office.com") + teamsPath}},
       "FTAL",
       literal("La variable d'environnement 'TEAMS_URL' doit être une adresse https://")},
      {"tenant served in clear",
       firstTenantOn("http://api-eu01.central.sophos.com"),
       {},
       "FTAL",
       literal(refusedHost + "'http://api-eu01.central.sophos.com" + refusedHostTail)},
      {"tenant served from outside sophos.com",
       firstTenantOn("https://api-eu01.central.sophos.com.evil.example"),
       {},
       "FTAL",
       literal(refusedHost + "'https://api-eu01.central.sophos.com.evil.example" +
               refusedHostTail)},
      {"login naming an instance in clear",
       [](sandbox::Scenario& s) { s.salesforce.instanceUrl = "http://acme.my.salesforce.com"; },
       {},
       "FTAL",
       literal(fatalLogin)},
      {"OAuth login naming an instance in clear",
       [](sandbox::Scenario& s) {
         // The key and secret are set both in the sandbox and in the environment; the expected
         // message then names SALESFORCE_URL rather than the username.
         s.salesforce.consumerKey = sfConsumerKey;
         s.salesforce.consumerSecret = sfConsumerSecret;
         s.salesforce.instanceUrl = "http://acme.my.salesforce.com";
       },
       {{"SALESFORCE_URL", "https://acme.my.salesforce.com"},
        {"SALESFORCE_CONSUMER_KEY", sfConsumerKey},
        {"SALESFORCE_CONSUMER_SECRET", sfConsumerSecret}},
       "FTAL",
       literal("Erreur à l'authentification pour 'https://acme.my.salesforce.com'")},
      {"login naming an instance outside Salesforce",
       [](sandbox::Scenario& s) {
         // The instance is https, so only its host, which lies outside Salesforce, can refuse it.
         s.foreignHosts = {kCollector};
         s.salesforce.instanceUrl = std::string("https://") + kCollector;
       },
       {},
       "FTAL",
       literal(fatalLogin)},
      {"OAuth login naming an instance under a look-alike domain",
       [](sandbox::Scenario& s) {
         // This host begins with the real instance name and differs only by its trailing domain.
         s.foreignHosts = {"acme.my.salesforce.com.evil.example"};
         s.salesforce.consumerKey = sfConsumerKey;
         s.salesforce.consumerSecret = sfConsumerSecret;
         s.salesforce.instanceUrl = "https://acme.my.salesforce.com.evil.example";
       },
       {{"SALESFORCE_URL", "https://acme.my.salesforce.com"},
        {"SALESFORCE_CONSUMER_KEY", sfConsumerKey},
        {"SALESFORCE_CONSUMER_SECRET", sfConsumerSecret}},
       "FTAL",
       literal("Erreur à l'authentification pour 'https://acme.my.salesforce.com'")},
      {"tenant pages without end",
       [](sandbox::Scenario& s) {
         // The paging answers claim far more pages than the 10000-page limit that the expected
         // line names, so only that limit can end the run.
         s.sophos.hostilePaging = {{"/partner/v1/tenants", "9223372036854775807", true}};
       },
       {},
       "FTAL",
       literal("La liste 'https://api.central.sophos.com/partner/v1/tenants' de Sophos Central "
               "dépasse 10000 pages : elle n'est pas lue plus loin")},
      {"Sophos token request redirected elsewhere",
       redirectToCollector("id.sophos.com", "POST", "/", 307),
       {},
       "FTAL",
       literal("Authentification refusée par Sophos Central (code HTTP 307)")},
      {"Salesforce login redirected elsewhere",
       redirectToCollector("login.salesforce.com", "POST", "/", 308),
       {},
       "FTAL",
       literal(fatalLogin)},
      {"tenant list redirected elsewhere",
       redirectToCollector("api.central.sophos.com", "GET", "/partner/v1/tenants", 302),
       {},
       "FTAL",
       literal("Réponse refusée par Sophos Central pour 'https://api.central.sophos.com/partner/"
               "v1/tenants?page=1&pageSize=100&pageTotal=true' : code HTTP 302")},
      {"tenant list larger than 32 MiB",
       tenantListBody(sandbox::Fault::Kind::Oversized),
       {},
       "FTAL",
       literal(tooLarge)},
      {"tenant list without end",
       tenantListBody(sandbox::Fault::Kind::Endless),
       {},
       "FTAL",
       literal(tooLarge)},
      {"query cursor pointing back to itself",
       [](sandbox::Scenario& s) { s.salesforce.nextRecordsLoop = true; },
       {},
       "ERRO",
       "Erreur 'lot déjà lu redemandé : /services/data/v51\\.0/query/[^ ]+' pendant la requete : "
       "SELECT .*"},
  });
}

} // namespace
} // namespace e2e
