// The run summary and the metrics as monitoring reads them: the summary's keys against
// the README's list, every text escaped, the metrics in Prometheus' strict format with
// the last success carried over, and the warning of a high Salesforce API usage.

#include "monitoring.hpp"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/json.hpp"
#include "support/prometheus_text.hpp"

namespace {

using flb::RunEnd;
using flb::RunOutcome;

// Builds a timestamp at the given time on one fixed day. A nonzero offset marks the zone CET, so
// at(1, 0, 0, 3600) is midnight UTC.
platform::Timestamp at(int hour, int minute, int second, int offsetSeconds = 0) {
  platform::Timestamp t;
  t.year = 2026;
  t.month = 12;
  t.day = 17;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.offsetSeconds = offsetSeconds;
  t.zone = offsetSeconds == 0 ? "UTC" : "CET";
  return t;
}

/// A run that used every part of the summary: a refused record, a held tenant, strays and
/// the API usage, stopped by its first failure.
RunOutcome fullOutcome() {
  RunOutcome outcome;
  outcome.start = at(1, 0, 0, 3600);
  // The recorded failure makes the status "failed" and becomes the summary's error.
  outcome.recordFailure({"Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶"});
  // The counts follow the order of the summary's counts keys: external 5, created 1, updated 2,
  // then 1 each for held, kept, orphans, duplicates and refused.
  outcome.counts = {5, 1, 2, 1, 1, 1, 1, 1};
  // Each tenant carries old and new values for workstations and servers. An unknown side is
  // nullopt and comes out as null.
  outcome.details.tenants = {
      {"tenant-alpha", "Alpha", "term", "updated", {10.0, 12}, {2.0, 2}},
      {"tenant-new", "New", "usage", "refused", {std::nullopt, 3}, {std::nullopt, 1}},
      {"tenant-late", "Late", "usage", "skipped", {4.0, std::nullopt}, {1.0, std::nullopt}}};
  outcome.details.firewalls = {{"fw-1", "alpha-hq", "tenant-alpha", "created"}};
  outcome.details.orphans = {
      {"Cybersecurity_Software__c", "a0B7Q00000000X1AAA", "SW-000901", "tenant-gone"}};
  outcome.details.duplicates = {
      {"Cybersecurity_Software__c", "a0B7Q00000000B3AAA", "SW-000903", "tenant-alpha"}};
  outcome.details.refusals = {{"Cybersecurity_Software__c", "tenant-new",
                               "FIELD_CUSTOM_VALIDATION_EXCEPTION", "Quantité trop grande"}};
  // 13500 of 15000 is a ratio of 0.9, above the 0.8 at which the usage warning starts.
  outcome.salesforceApiUsage = tallowmarsh::ApiUsage{13500, 15000};
  return outcome;
}

/// Every key path of a JSON value: "a", "a.b", "list[].key"...
void keyPaths(const sandbox::Json& value, const std::string& prefix, std::set<std::string>& out) {
  // For an object, each key is added as a path and then recursed into. For an array, "[]" is
  // appended with no index, so all elements merge under one path. A scalar adds nothing.
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const std::string path = prefix.empty() ? key : prefix + "." + key;
      out.insert(path);
      keyPaths(member, path, out);
    }
  } else if (value.is_array()) {
    for (const sandbox::Json& element : value)
      keyPaths(element, prefix + "[]", out);
  }
}

/// The keys that the README's table of the summary lists, in its first column.
std::set<std::string> readmeSummaryKeys() {
  std::ifstream file(std::string(FLB_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  // The section runs from its heading to the next "#### " heading. With no later heading,
  // sectionEnd is npos and substr runs to the end of the file.
  const std::size_t section = readme.find("#### The summary");
  const std::size_t sectionEnd = readme.find("\n#### ", section + 1);
  EXPECT_NE(section, std::string::npos) << "README: no section of the summary";
  std::istringstream lines(readme.substr(section, sectionEnd - section));
  // A line counts as a row only if it begins with "| `key` |", and the key is the text between the
  // backticks.
  static const std::regex row(R"(\| `([^`]+)` \|.*)");
  std::set<std::string> keys;
  for (std::string line; std::getline(lines, line);)
    if (std::smatch m; std::regex_match(line, m, row))
      keys.insert(m[1]);
  return keys;
}

// The written key paths must equal the README's keys in both directions, so an undocumented key or
// a documented but missing one fails.
TEST(RunSummary, KeysAreThoseTheReadmeLists) {
  // The four request counts are given in the order the summary's requests object shows them.
  const std::string summary = flb::summaryJson(fullOutcome(), {40, 12, 1, 2}, at(0, 2, 3, 0));
  std::set<std::string> written;
  keyPaths(sandbox::parseOrThrow(summary, "summary"), "", written);
  EXPECT_EQ(written, readmeSummaryKeys()) << summary;
}

TEST(RunSummary, HoldsTheRunAsMonitoringReadsIt) {
  const std::string summary = flb::summaryJson(fullOutcome(), {40, 12, 1, 2}, at(0, 2, 3, 0));
  const sandbox::Json document = sandbox::parseOrThrow(summary, "summary");

  EXPECT_EQ(document["schemaVersion"], 1);
  EXPECT_EQ(document["status"], "failed");
  EXPECT_EQ(document["dryRun"], false);
  // 01:00:00 at +01:00 is midnight UTC.
  EXPECT_EQ(document["start"], "2026-12-17T00:00:00Z");
  EXPECT_EQ(document["end"], "2026-12-17T00:02:03Z");
  // From 00:00:00Z to 00:02:03Z is 2 × 60 + 3 = 123 seconds.
  EXPECT_EQ(document["durationSeconds"], 123);
  EXPECT_EQ(document["error"],
            "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
  EXPECT_EQ(document["counts"].dump(),
            R"({"external":5,"created":1,"updated":2,"held":1,"kept":1,"orphans":1,)"
            R"("duplicates":1,"refused":1})");
  EXPECT_EQ(document["tenants"][0]["workstations"].dump(), R"({"old":10,"new":12})");
  EXPECT_EQ(document["tenants"][1]["servers"].dump(), R"({"old":null,"new":1})");
  EXPECT_EQ(document["tenants"][2]["servers"].dump(), R"({"old":1,"new":null})");
  EXPECT_EQ(document["salesforceApiUsage"].dump(), R"({"used":13500,"limit":15000})");
  EXPECT_EQ(document["requests"].dump(), R"({"sophos":40,"salesforce":12,"teams":1,"retries":2})");
}

// An interruption by signal 15 names SIGTERM in the error, while a completed run has a null error.
// With no usage recorded, usage is null, and with no tenants, tenants is an empty array.
TEST(RunSummary, UnknownValuesAreNullAndAnInterruptionNamesItsSignal) {
  RunOutcome interrupted;
  interrupted.start = at(0, 0, 0);
  interrupted.recordInterruption(15);
  RunOutcome completed;
  completed.start = at(0, 0, 0);
  completed.dryRun = true;
  struct Case {
    const char* name;
    RunOutcome outcome;
    const char* status;
    sandbox::Json error;
  } cases[] = {
      {"interrupted", interrupted, "interrupted", "Exécution interrompue par le signal SIGTERM"},
      {"completed dry run", completed, "completed", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sandbox::Json document =
        sandbox::parseOrThrow(flb::summaryJson(c.outcome, {}, at(0, 0, 1)), "summary");
    EXPECT_EQ(document["status"], c.status);
    EXPECT_EQ(document["error"], c.error);
    EXPECT_EQ(document["dryRun"], c.outcome.dryRun);
    EXPECT_TRUE(document["salesforceApiUsage"].is_null());
    EXPECT_TRUE(document["tenants"].is_array() && document["tenants"].empty());
  }
}

TEST(RunSummary, EveryTextIsEscaped) {
  RunOutcome outcome;
  // The string mixes quotes, a backslash, markup, a newline, a tab, a control byte, valid UTF-8
  // and one byte that is not valid UTF-8.
  const std::string hostile = std::string("Bob \"the\" \\ <b>\n\t\x01 caf\xc3\xa9 \xff end");
  outcome.details.tenants = {{"t-1", hostile, "term", "created", {}, {}}};
  outcome.details.refusals = {{"Cybersecurity_Software__c", "t-1", "", hostile}};
  outcome.recordFailure({hostile});

  const std::string summary = flb::summaryJson(outcome, {}, at(0, 0, 0));

  // Every newline inside the texts is escaped, so the only raw newline is the one ending the
  // summary.
  EXPECT_EQ(summary.find('\n'), summary.size() - 1) << "one line, ended";
  const sandbox::Json document = sandbox::parseOrThrow(summary, "summary");
  // Parsed back, every character returns unchanged except the invalid byte, which comes back as
  // the Unicode replacement character.
  const std::string expected = "Bob \"the\" \\ <b>\n\t\x01 café \xef\xbf\xbd end";
  EXPECT_EQ(document["tenants"][0]["name"], expected);
  EXPECT_EQ(document["failures"][0]["message"], expected);
  EXPECT_EQ(document["error"], expected);
}

// last_run_success is 1 for a completed run, including a dry run. The last success time is the end
// time only for a completed run that is not a dry run. Otherwise it carries previousSuccess over,
// or 0 when there is none. "usage unknown" keeps fullOutcome's failure, so its success is 0.
TEST(Metrics, AreStrictPrometheusTextWithTheLastSuccessCarriedOver) {
  const platform::Timestamp end = at(0, 2, 3);
  const double endSeconds = 1797465723; // 2026-12-17T00:02:03Z
  RunOutcome completed = fullOutcome();
  completed.firstFailure.reset();
  RunOutcome dryRun = completed;
  dryRun.dryRun = true;
  RunOutcome unknownUsage = fullOutcome();
  unknownUsage.salesforceApiUsage.reset();
  struct Case {
    const char* name;
    RunOutcome outcome;
    std::optional<std::int64_t> previousSuccess;
    double success;
    double lastSuccess;
  } cases[] = {
      {"completed", completed, 1700000000, 1, endSeconds},
      {"failed", fullOutcome(), 1700000000, 0, 1700000000},
      {"failed, no success before", fullOutcome(), std::nullopt, 0, 0},
      {"dry run: nothing written", dryRun, 1700000000, 1, 1700000000},
      {"usage unknown", unknownUsage, 1700000000, 0, 1700000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = flb::metricsText(c.outcome, {40, 12, 1, 2}, end, c.previousSuccess);
    const support::PrometheusText metrics = support::readPrometheusText(text);

    // The parser must report no problem, and every metric family must be typed gauge.
    EXPECT_THAT(metrics.problems, testing::IsEmpty()) << text;
    for (const auto& [family, type] : metrics.types)
      EXPECT_EQ(type, "gauge") << family;
    EXPECT_EQ(metrics.value("fleetledgerbridge_last_run_timestamp_seconds"), endSeconds);
    EXPECT_EQ(metrics.value("fleetledgerbridge_last_run_success"), c.success);
    EXPECT_EQ(metrics.value("fleetledgerbridge_last_success_timestamp_seconds"), c.lastSuccess);
    EXPECT_EQ(metrics.value("fleetledgerbridge_last_run_duration_seconds"), 123);
    EXPECT_EQ(metrics.value("fleetledgerbridge_objects", R"({kind="orphans"})"), 1);
    EXPECT_EQ(metrics.value("fleetledgerbridge_objects", R"({kind="updated"})"), 2);
    EXPECT_EQ(metrics.value("fleetledgerbridge_requests", R"({service="sophos"})"), 40);
    EXPECT_EQ(metrics.value("fleetledgerbridge_requests", R"({service="teams"})"), 1);
    // Known usage gives 13500 / 15000 = 0.9. Unknown usage is written as NaN.
    const double ratio = metrics.value("fleetledgerbridge_salesforce_api_usage_ratio");
    if (c.outcome.salesforceApiUsage)
      EXPECT_DOUBLE_EQ(ratio, 0.9);
    else
      EXPECT_TRUE(std::isnan(ratio)) << text;
    // The last success read back from this text is the one it wrote.
    EXPECT_EQ(flb::lastSuccessIn(text), static_cast<std::int64_t>(c.lastSuccess));
  }
}

// lastSuccessIn takes only the sample whose name is exactly this metric. The HELP line and the
// _extra sample are skipped, and a final line without a newline still counts. A value that is not
// a whole number, or is negative, gives nullopt.
TEST(Metrics, LastSuccessIsReadOnlyFromItsOwnWholeSample) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"among others",
       "# HELP fleetledgerbridge_last_success_timestamp_seconds x\n"
       "fleetledgerbridge_last_success_timestamp_seconds_extra 5\n"
       "fleetledgerbridge_last_success_timestamp_seconds 1797465723\n",
       1797465723},
      {"no newline at the end", "fleetledgerbridge_last_success_timestamp_seconds 12", 12},
      {"not a whole number", "fleetledgerbridge_last_success_timestamp_seconds 1.5e9\n",
       std::nullopt},
      {"negative", "fleetledgerbridge_last_success_timestamp_seconds -3\n", std::nullopt},
      {"missing", "fleetledgerbridge_last_run_success 1\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flb::lastSuccessIn(c.text), c.expected);
  }
}

// The warning appears only when used exceeds 80% of the limit. 12001 of 15000 warns, while exactly
// 12000 (0.8) does not. It goes to standard output with a "[WARN] " prefix, and the message
// follows a space.
TEST(ApiUsageWarning, OnlyAboveFourFifthsOfTheAllowance) {
  struct Case {
    std::optional<tallowmarsh::ApiUsage> usage;
    const char* expected;
  } cases[] = {
      {tallowmarsh::ApiUsage{13500, 15000},
       "Appels API Salesforce : 13500 sur 15000 autorisés sur 24 heures glissantes, plus de 80 "
       "% de la limite de l'org"},
      {tallowmarsh::ApiUsage{12001, 15000}, "Appels API Salesforce : 12001 sur 15000"},
      {tallowmarsh::ApiUsage{12000, 15000}, nullptr},
      {tallowmarsh::ApiUsage{1200, 15000}, nullptr},
      {std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // The trace names the used count, or "unknown" when there is no usage.
    SCOPED_TRACE(c.usage ? std::to_string(c.usage->used) : "unknown");
    testing::internal::CaptureStdout();
    flb::warnOfApiUsage(c.usage);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.expected == nullptr) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_THAT(out, testing::StartsWith("[WARN] "));
      EXPECT_THAT(out, testing::HasSubstr(std::string(" ") + c.expected));
    }
  }
}

} // namespace
