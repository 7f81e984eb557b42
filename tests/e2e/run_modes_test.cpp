// The program with its defaults (tenants collected several at a time, records written
// in batches) against the same program one request at a time: the same records, the
// same report, the same lines and the same failures.

#include <algorithm>
#include <ctime>

#include "platform/json_read.hpp"
#include "run_fixture.hpp"

namespace e2e {
namespace {

// Host of the Salesforce instance; the 429 case aims a fault at its query path and the API-version
// test keeps only the requests sent to it.
constexpr const char* kInstance = "acme.my.salesforce.com";

/// The program's defaults: an empty value counts as unset.
const std::map<std::string, std::string> kDefaults = {{"SOPHOS_CONCURRENCY", ""},
                                                      {"SALESFORCE_BATCH_SIZE", ""}};

/// The id Sophos Central gives generated tenant `n`, or its firewall `n` * 100 + index.
std::string generatedId(unsigned kind, int n) {
  // 40 bytes hold the 36 characters of the id and its terminator: 8 hex digits of kind, the fixed
  // 16-character middle and 12 hex digits of n, so generatedId(0x7e, 16) gives
  // "0000007e-5ca1-4e00-8000-000000000010".
  char id[40];
  std::snprintf(id, sizeof id, "%08x-5ca1-4e00-8000-%012x", kind, static_cast<unsigned>(n));
  return id;
}

// The billing fault and the refusal cases reach a tenant only through this id, so it has to be the
// id the generated scenario gives that tenant.
std::string generatedTenantId(int n) {
  return generatedId(0x7e, n);
}

// Builds a refusal keyed by external id and optionally by category; the firewall case passes only
// an id and leaves the category empty.
sandbox::RecordRefusal refusal(std::string externalId, std::string category = "") {
  sandbox::RecordRefusal rule;
  rule.externalId = std::move(externalId);
  rule.category = std::move(category);
  return rule;
}

/// The org's records as text: type, id, name and every field but the run's time stamp.
std::string orgRecords(const sandbox::Sandbox& box) {
  // Records are appended in the order box.records() yields them, so two snapshots compare equal
  // only when objects and records come out in the same order.
  std::string text;
  for (const sandbox::ObjectRecords& object : box.records()) {
    for (const sandbox::StoredRecord& record : object.records) {
      // The fields are copied so the erase below leaves the sandbox's stored record untouched.
      sandbox::Json fields = record.fields;
      // Every run stamps this field with its own time, so without the erase two runs writing
      // identical values would still compare unequal.
      fields.erase("Derniere_mise_jour__c");
      text +=
          object.type + " " + record.id + " " + record.name + " " + sandbox::toJson(fields) + "\n";
    }
  }
  return text;
}

/// The counts of the last report posted to Teams (its text up to the dates).
std::string reportCounts(const sandbox::Sandbox& box) {
  // Stays "no report" when nothing reached the Teams host, which the failure test checks against.
  std::string counts = "no report";
  // Every post overwrites counts, so after several runs or posts the last one wins.
  for (const sandbox::RecordedRequest& r : box.requests()) {
    if (r.host != "acme.webhook.office.com")
      continue;
    // A body that is not JSON, or has no "text" member or a non-string one, yields "unreadable: "
    // plus the body, which cannot match a well-formed report.
    const platform::Result<platform::json::Node> message = platform::json::parse(r.body);
    const platform::json::Node* text = message ? message->find("text") : nullptr;
    const auto* value = text ? std::get_if<std::string>(&text->value) : nullptr;
    // The cut keeps the three counts and drops the dates and duration after the "__________"
    // separator, which differ between runs; without a separator find gives npos and the whole text
    // is kept.
    counts = value ? value->substr(0, value->find("__________")) : "unreadable: " + r.body;
  }
  return counts;
}

/// The run's lines without their time, the duration of the last one and the time at
/// which a tenant was collected left out.
std::vector<std::string> linesOf(const RunResult& run) {
  // Matches a time such as "YYYY-MM-DD hh:mm:ss.fff +0000 UTC m=+0.52", with the fraction optional
  // and any non-space zone name; static, so the pattern is compiled once for all calls.
  static const std::regex collectedAt(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? [+-]\d{4} \S+ m=\+[\d.]+)");
  std::vector<std::string> lines;
  for (const LogLine& line : run.lines()) {
    // The closing line's message starts with "Traitement terminé", so it is cut to an empty
    // message and only its tag stays; other messages lack the phrase, find returns npos and substr
    // keeps them whole.
    const std::string message = line.message.substr(0, line.message.find("Traitement terminé"));
    // The tag is kept so a line logged at another level counts as a different line.
    lines.push_back(line.tag + " " + std::regex_replace(message, collectedAt, "<time>"));
  }
  return lines;
}

/// The billing request path of a tenant for last month, as a run of today asks it.
std::string billingPath(const std::string& tenantId) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // tm_mon runs from 0 to 11, so outside January its value is already the 1-based number of the
  // month before (tm_mon 4 gives month 4); January wraps to month 12 of the year before.
  const bool january = utc.tm_mon == 0;
  return "/partner/v1/billing/usage/" + std::to_string(utc.tm_year + 1900 - (january ? 1 : 0)) +
         "/" + std::to_string(january ? 12 : utc.tm_mon) + "?pageSize=1000&accountId=" + tenantId;
}

// The reference run passes no settings, which the 429 test's case names show to be one tenant at a
// time; the defaults case sets both variables empty.
TEST_F(E2eTest, DefaultsLeaveTheSameRecordsAndReportAsOneRequestAtATime) {
  // 30 tenants, the first 12 with records already in the org, as the refusal test notes.
  startSandbox(generatedScenario(30, 12));
  const RunResult serial = runProgram();
  ASSERT_EQ(serial.exitStatus, 0) << serial.describe();
  // Captured now, because each startSandbox below replaces the box these snapshots read.
  const std::string expectedRecords = orgRecords(box());
  const std::string expectedReport = reportCounts(box());
  // Keeps the comparison from passing on two empty reports: the serial run must have added 78
  // records.
  ASSERT_NE(expectedReport.find("Objets ajoutés dans Salesforce : <b>78</b>"), std::string::npos)
      << expectedReport;

  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
  };
  // The program's own defaults and explicit values of 8 tenants at once with batches of 7 must
  // both match the serial run.
  const Case cases[] = {
      {"defaults", kDefaults},
      {"eight tenants at once, batches of seven",
       {{"SOPHOS_CONCURRENCY", "8"}, {"SALESFORCE_BATCH_SIZE", "7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox per case, so each run starts from the same org and request log as the serial
    // one.
    startSandbox(generatedScenario(30, 12));
    const RunResult run = runProgram(c.settings);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    // Lines are compared in order, so collecting tenants concurrently must not change the order in
    // which they are logged.
    EXPECT_EQ(linesOf(run), linesOf(serial));
    EXPECT_EQ(orgRecords(box()), expectedRecords);
    EXPECT_EQ(reportCounts(box()), expectedReport);
  }
}

TEST_F(E2eTest, TenantFailureUnderConcurrencyCostsWhatItCostsOneTenantAtATime) {
  struct Case {
    const char* name;
    sandbox::Fault fault;
  };
  // Three faults on Sophos Central: a 403 on tenant 16's billing, a 500 on endpoint requests to
  // the us02 host and a reset of firewall requests to the de01 host.
  const Case cases[] = {
      {"billing of one tenant refused",
       answer("api.central.sophos.com", "GET", billingPath(generatedTenantId(16)), 403,
              R"({"error":"forbidden"})")},
      {"endpoints of one region refused",
       answer("api-us02.central.sophos.com", "GET", "/endpoint/", 500, "{}")},
      {"firewall pages of one region reset", reset("api-de01.central.sophos.com", "/firewall/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> serialLines;
    std::string serialRecords;
    // The serial run goes first: its lines and records are stored in that iteration and the
    // concurrent run is compared with them in the next.
    for (const bool concurrent : {false, true}) {
      sandbox::Scenario scenario = generatedScenario(30, 12);
      scenario.faults = {c.fault};
      startSandbox(std::move(scenario));
      // Snapshot of the org as the scenario seeds it, to show the failing run still wrote the
      // other tenants.
      const std::string before = orgRecords(box());
      // Without retries: their waits are drawn at random, and the lines name them.
      std::map<std::string, std::string> settings =
          concurrent ? kDefaults : std::map<std::string, std::string>{};
      settings["HTTP_RETRIES"] = "0";
      const RunResult run = runProgram(settings);
      // One failing tenant ends the run with status 1 and a last line tagged FTAL, yet the report
      // is still posted.
      ASSERT_EQ(run.exitStatus, 1) << run.describe();
      EXPECT_EQ(run.lines().back().tag, "FTAL") << run.describe();
      EXPECT_NE(orgRecords(box()), before) << "the other tenants are written";
      EXPECT_NE(reportCounts(box()), "no report");
      if (!concurrent) {
        serialLines = linesOf(run);
        serialRecords = orgRecords(box());
      } else {
        EXPECT_EQ(linesOf(run), serialLines);
        EXPECT_EQ(orgRecords(box()), serialRecords);
      }
    }
  }
}

TEST_F(E2eTest, A429FromSophosCentralHalvesTheConcurrency) {
  startSandbox(generatedScenario(30, 12));
  // Reference records from a run with no 429 at all.
  ASSERT_EQ(runProgram().exitStatus, 0);
  const std::string expectedRecords = orgRecords(box());

  const auto tooMany = [](std::string host, std::string method, std::string path) {
    sandbox::Fault fault =
        answer(std::move(host), std::move(method), std::move(path), 429, R"({"error":"busy"})");
    // Retry-After 0 and a single occurrence let the program retry at once and succeed, so the run
    // ends with status 0 and the same records.
    fault.headers = {{"Retry-After", "0"}};
    fault.times = 1;
    return fault;
  };
  // Written as linesOf renders a line, tag then message: four tenants at once halved to 2.
  const std::string halved = "WARN Sophos Central reçoit trop de requêtes : 2 tenant(s) à la "
                             "fois, un de plus après chaque minute sans refus";
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    sandbox::Fault fault;
    bool lowered;
  };
  // A 429 from Sophos Central at four tenants at once logs the halving; at one tenant already, or
  // from Salesforce, it does not.
  const Case cases[] = {
      {"from Sophos Central, four tenants at once", kDefaults,
       tooMany("api-us02.central.sophos.com", "GET", "/endpoint/"), true},
      {"from Sophos Central, one tenant at a time already",
       {},
       tooMany("api-us02.central.sophos.com", "GET", "/endpoint/"),
       false},
      {"from Salesforce", kDefaults, tooMany(kInstance, "GET", "/services/data/v51.0/query"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = generatedScenario(30, 12);
    scenario.faults = {c.fault};
    startSandbox(std::move(scenario));
    const RunResult run = runProgram(c.settings);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    const std::vector<std::string> lines = linesOf(run);
    // Exactly once: a second halving line, or none, fails the lowered case.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), halved), c.lowered ? 1 : 0) << run.describe();
    EXPECT_EQ(orgRecords(box()), expectedRecords);
  }
}

TEST_F(E2eTest, RecordRefusedInsideABatchGivesTheLinesAndStatusOfOneRequestAtATime) {
  // Tenants 1 to 12 have their records; 13 to 30 and every firewall are created.
  struct Case {
    const char* name;
    sandbox::RecordRefusal rule;
  };
  // Tenant 5 is among the first 12, so its Server record exists and the refusal hits an update;
  // tenant 20 and the firewall have no record yet, so theirs hit a create. The firewall id follows
  // the n * 100 + index rule: firewall 3, index 2, gives 302.
  const Case cases[] = {
      {"a Server record's update", refusal(generatedTenantId(5), "Server")},
      {"a Workstation record's create", refusal(generatedTenantId(20), "Workstation")},
      {"a firewall record's create", refusal(generatedId(0xf1, 3 * 100 + 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunResult> runs;
    // The serial settings come first, so runs[0] is one request at a time and runs[1] the defaults
    // with batched writes.
    for (const auto& settings : {std::map<std::string, std::string>{}, kDefaults}) {
      sandbox::Scenario scenario = generatedScenario(30, 12);
      scenario.salesforce.refusals = {c.rule};
      startSandbox(std::move(scenario));
      runs.push_back(runProgram(settings));
    }
    // The serial run sets the expectation: a refused record fails the run with status 1, and
    // batching must reproduce that status and every line.
    EXPECT_EQ(runs[0].exitStatus, 1) << runs[0].describe();
    EXPECT_EQ(runs[1].exitStatus, runs[0].exitStatus) << runs[1].describe();
    EXPECT_EQ(linesOf(runs[1]), linesOf(runs[0])) << runs[1].describe();
  }
}

TEST_F(E2eTest, ApiVersion41SendsOneRequestPerRecord) {
  std::vector<std::vector<std::string>> writes;
  for (const auto& settings : {std::map<std::string, std::string>{}, kDefaults}) {
    // 6 tenants, 2 of them with records already.
    startSandbox(generatedScenario(6, 2));
    std::map<std::string, std::string> env = settings;
    // Added to both settings maps, so the two runs differ only in concurrency and batch size.
    env["SALESFORCE_API_VERSION"] = "41.0";
    const RunResult run = runProgram(env);
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    std::vector<std::string> sent;
    // Queries are left out; only record writes and read-backs are kept, as method and path.
    for (const sandbox::RecordedRequest& r : requestsTo(kInstance))
      if (r.target.find("/query") == std::string::npos)
        sent.push_back(r.method + " " + r.path());
    writes.push_back(std::move(sent));
  }
  // Vector equality, so the default settings must send the same writes in the same order as the
  // serial run.
  EXPECT_EQ(writes[1], writes[0]);
  // 4 tenants × 2 records × a create and a read gives 16, 2 tenants × 2 updates gives 4, and 12 ×
  // 2 gives 24: 44 requests.
  EXPECT_EQ(writes[0].size(), 4u * 2 * 2 + 2 * 2 + 12 * 2) << "creates and reads, updates";
}

} // namespace
} // namespace e2e
