/*
 * Turns a finished run's outcome and request counts into two optional files, a JSON summary and a
 * Prometheus text file of gauges, and writes each file only when its path is set. The summary is
 * built member by member with a JsonWriter, through small helpers that each emit one object or
 * array. The metrics text is built by appending metric families to one string. The last-success
 * gauge carries over across runs that do not complete a write: it is read back from the previous
 * metrics file before that file is replaced.
 */
#include "monitoring.hpp"

#include <charconv>
#include <chrono>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/env_file.hpp"
#include "platform/json_write.hpp"
#include "platform/output_file.hpp"
#include "platform/run_log.hpp"
#include "platform/text.hpp"
#include "salesforce/text_forms.hpp"
#include "version.hpp"

namespace flb {

namespace {

using platform::json::JsonWriter;

// Used both by the writer and by lastSuccessIn, which looks for this exact name at the start of a
// line in the previous file; renaming it loses the carried value for one run.
constexpr std::string_view kLastSuccess = "fleetledgerbridge_last_success_timestamp_seconds";

// Interrupted breaks out to the return after the switch, which also covers any value outside the
// three named ones.
std::string_view endName(RunEnd end) {
  switch (end) {
  case RunEnd::Completed:
    return "completed";
  case RunEnd::Failed:
    return "failed";
  case RunEnd::Interrupted:
    break;
  }
  return "interrupted";
}

// Whole seconds since the epoch; duration_cast drops any fraction, so 1000.9 s gives 1000.
std::int64_t epochSeconds(const platform::Timestamp& t) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::systemTime(t).time_since_epoch())
      .count();
}

/// The run's duration in seconds, to the millisecond.
double durationSeconds(const RunOutcome& outcome, const platform::Timestamp& end) {
  // Truncated to whole milliseconds before dividing: 1234.9 ms elapsed gives 1234, written as
  // 1.234.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::elapsed(outcome.start, end));
  return static_cast<double>(millis.count()) / 1000.0;
}

// An absent value becomes JSON null rather than being left out, so the key is always present.
void optionalNumber(JsonWriter& json, const std::optional<double>& value) {
  if (value)
    json.number(*value);
  else
    json.null();
}

// Writes name: {"old": ..., "new": ...}, where old is an optional double and new an optional
// integer, each null when absent.
void quantity(JsonWriter& json, std::string_view name, const QuantityMove& move) {
  json.key(name);
  json.beginObject();
  json.key("old");
  optionalNumber(json, move.old);
  json.key("new");
  if (move.fresh)
    json.integer(*move.fresh);
  else
    json.null();
  json.endObject();
}

// Writes key and string pairs, in the order given, into the object the caller has opened; unlike
// counts, it neither opens nor closes one.
void members(JsonWriter& json,
             std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  for (const auto& [name, text] : texts) {
    json.key(name);
    json.string(text);
  }
}

void counts(JsonWriter& json,
            std::initializer_list<std::pair<std::string_view, std::int64_t>> all) {
  json.beginObject();
  for (const auto& [name, value] : all) {
    json.key(name);
    json.integer(value);
  }
  json.endObject();
}

void tenants(JsonWriter& json, const std::vector<TenantDetail>& list) {
  json.beginArray();
  for (const TenantDetail& tenant : list) {
    json.beginObject();
    members(json, {{"id", tenant.id},
                   {"name", tenant.name},
                   {"billingType", tenant.billingType},
                   {"action", tenant.action}});
    quantity(json, "workstations", tenant.workstations);
    quantity(json, "servers", tenant.servers);
    json.endObject();
  }
  json.endArray();
}

void firewalls(JsonWriter& json, const std::vector<FirewallDetail>& list) {
  json.beginArray();
  for (const FirewallDetail& firewall : list) {
    json.beginObject();
    members(json, {{"id", firewall.id},
                   {"name", firewall.name},
                   {"tenantId", firewall.tenantId},
                   {"action", firewall.action}});
    json.endObject();
  }
  json.endArray();
}

// Serves both the orphans list and the duplicates list, which share one shape.
void strays(JsonWriter& json, const std::vector<StrayDetail>& list) {
  json.beginArray();
  for (const StrayDetail& stray : list) {
    json.beginObject();
    members(json, {{"object", stray.object},
                   {"id", stray.id},
                   {"name", stray.name},
                   {"externalId", stray.externalId}});
    json.endObject();
  }
  json.endArray();
}

void refusals(JsonWriter& json, const std::vector<RefusalDetail>& list) {
  json.beginArray();
  for (const RefusalDetail& refusal : list) {
    json.beginObject();
    members(json, {{"object", refusal.object},
                   {"externalId", refusal.externalId},
                   {"errorCode", refusal.errorCode},
                   {"message", refusal.message}});
    json.endObject();
  }
  json.endArray();
}

/// A sample's value as Prometheus reads it: the shortest text that gives the double back.
std::string sampleValue(double value) {
  // std::to_chars with no format gives the shortest text that reads back as the same double, so
  // 0.1 becomes "0.1"; 32 bytes exceed the longest such form.
  char text[32];
  const auto [end, problem] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

/// One metric family: its help, its type (gauge) and its samples, each a label set
/// ("" for none) and a value.
void family(std::string& out, std::string_view name, std::string_view help,
            std::initializer_list<std::pair<std::string, std::string>> samples) {
  // Every family is declared a gauge. With name x and the single sample {"", "3"}, the text is "#
  // HELP x ...", "# TYPE x gauge" and "x 3", each on its own line.
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" gauge\n");
  for (const auto& [labels, value] : samples)
    out.append(name).append(labels).append(" ").append(value).append("\n");
}

// label("kind", "held") gives {kind="held"}. The value goes in as it is, so it must hold no quote,
// backslash or newline; every call here passes a fixed word.
std::string label(std::string_view name, std::string_view value) {
  std::string text("{");
  text.append(name).append("=\"").append(value).append("\"}");
  return text;
}

// A failed write is logged with the setting's name and the error's message; the run's outcome and
// exit status stay as they were.
void writeFile(std::string_view keyName, const std::string& path, std::string_view content) {
  if (const platform::Result<void> written = platform::replaceFile(path, content); !written)
    platform::logMessage(platform::Level::Error, "Fichier " + std::string(keyName) +
                                                     " non écrit : " + written.error().message());
}

} // namespace

std::string summaryJson(const RunOutcome& outcome, const RequestCounts& requests,
                        const platform::Timestamp& end) {
  JsonWriter json;
  json.beginObject();
  json.key("schemaVersion");
  json.integer(1);
  members(json,
          {{"job", kAppName}, {"version", versionText()}, {"status", endName(outcome.end())}});
  json.key("dryRun");
  json.boolean(outcome.dryRun);
  // ISO 8601 in UTC, the form of the records' own stamps.
  members(json, {{"start", salesforce::salesforceTime(outcome.start)},
                 {"end", salesforce::salesforceTime(end)}});
  json.key("durationSeconds");
  json.number(durationSeconds(outcome, end));
  json.key("error");
  // Only a completed run gets a null error; a failed or interrupted run carries the same text as
  // its end line.
  if (outcome.end() == RunEnd::Completed)
    json.null();
  else
    json.string(outcome.endLineText());
  const RunCounts& c = outcome.counts;
  json.key("counts");
  counts(json, {{"external", c.external},
                {"created", c.created},
                {"updated", c.updated},
                {"held", c.held},
                {"kept", c.kept},
                {"orphans", c.orphans},
                {"duplicates", c.duplicates},
                {"refused", c.refused}});
  json.key("tenants");
  tenants(json, outcome.details.tenants);
  json.key("firewalls");
  firewalls(json, outcome.details.firewalls);
  json.key("orphans");
  strays(json, outcome.details.orphans);
  json.key("duplicates");
  strays(json, outcome.details.duplicates);
  json.key("failures");
  refusals(json, outcome.details.refusals);
  json.key("salesforceApiUsage");
  // Null when no answer during the run reported the org's API usage.
  if (const std::optional<tallowmarsh::ApiUsage>& usage = outcome.salesforceApiUsage)
    counts(json, {{"used", usage->used}, {"limit", usage->limit}});
  else
    json.null();
  json.key("requests");
  counts(json, {{"sophos", requests.sophos},
                {"salesforce", requests.salesforce},
                {"teams", requests.teams},
                {"retries", requests.retries}});
  json.endObject();
  // Ends with a newline so that the file ends in a complete line.
  return json.take() + "\n";
}

std::string metricsText(const RunOutcome& outcome, const RequestCounts& requests,
                        const platform::Timestamp& end, std::optional<std::int64_t> lastSuccess) {
  const bool completed = outcome.end() == RunEnd::Completed;
  // A completed run that wrote records stamps its own end as the last success. For example, a
  // completed write run ending at 5000 s writes 5000, while a dry, failed or interrupted run
  // writes the carried lastSuccess, or 0 when that is empty.
  const std::int64_t ended = epochSeconds(end);
  // A dry run writes nothing: it is no sign that the records are up to date.
  const std::int64_t succeeded = completed && !outcome.dryRun ? ended : lastSuccess.value_or(0);
  const RunCounts& c = outcome.counts;
  std::string out;
  family(out, "fleetledgerbridge_last_run_timestamp_seconds",
         "End of the last run, in seconds since the epoch.", {{"", std::to_string(ended)}});
  family(out, "fleetledgerbridge_last_run_success",
         "Whether the last run completed (1) or failed or was interrupted (0).",
         {{"", completed ? "1" : "0"}});
  family(out, kLastSuccess,
         "End of the last run that completed and wrote, in seconds since the epoch; 0 before "
         "any.",
         {{"", std::to_string(succeeded)}});
  family(out, "fleetledgerbridge_last_run_duration_seconds", "Duration of the last run.",
         {{"", sampleValue(durationSeconds(outcome, end))}});
  family(out, "fleetledgerbridge_objects",
         "Tenants, firewalls and records of the last run, by what happened to them.",
         {{label("kind", "external"), std::to_string(c.external)},
          {label("kind", "created"), std::to_string(c.created)},
          {label("kind", "updated"), std::to_string(c.updated)},
          {label("kind", "held"), std::to_string(c.held)},
          {label("kind", "kept"), std::to_string(c.kept)},
          {label("kind", "orphans"), std::to_string(c.orphans)},
          {label("kind", "duplicates"), std::to_string(c.duplicates)},
          {label("kind", "refused"), std::to_string(c.refused)}});
  family(out, "fleetledgerbridge_requests",
         "Requests the last run sent, by service, each once whatever its retries.",
         {{label("service", "sophos"), std::to_string(requests.sophos)},
          {label("service", "salesforce"), std::to_string(requests.salesforce)},
          {label("service", "teams"), std::to_string(requests.teams)}});
  // Written by hand rather than through family because the sample is optional: HELP and TYPE
  // always appear, and the sample line only when usage is known. Using 1500 out of a limit of
  // 15000 gives 0.1.
  const std::optional<tallowmarsh::ApiUsage>& usage = outcome.salesforceApiUsage;
  out.append("# HELP fleetledgerbridge_salesforce_api_usage_ratio Share of the Salesforce org's "
             "daily API allowance used, as the last run last saw it; absent when no answer "
             "said.\n# TYPE fleetledgerbridge_salesforce_api_usage_ratio gauge\n");
  if (usage)
    out.append("fleetledgerbridge_salesforce_api_usage_ratio ")
        .append(sampleValue(static_cast<double>(usage->used) / static_cast<double>(usage->limit)))
        .append("\n");
  return out;
}

// Scans line by line for the unlabelled last-success sample (the name, one space, then the value)
// and returns what wholeNumber makes of the rest of the first such line. HELP and TYPE lines start
// with '#', and a name followed by '{' fails the space test, so neither matches. A last line
// without a newline is still read. For example, "..._seconds 5000" gives 5000.
std::optional<std::int64_t> lastSuccessIn(std::string_view metrics) {
  while (!metrics.empty()) {
    const std::size_t lineEnd = metrics.find('\n');
    std::string_view line = metrics.substr(0, lineEnd);
    metrics = lineEnd == std::string_view::npos ? std::string_view() : metrics.substr(lineEnd + 1);
    if (!line.starts_with(kLastSuccess) || !line.substr(kLastSuccess.size()).starts_with(' '))
      continue;
    return platform::wholeNumber<std::int64_t>(line.substr(kLastSuccess.size() + 1));
  }
  return std::nullopt;
}

void writeMonitoringFiles(const Settings& settings, const RunOutcome& outcome,
                          const RequestCounts& requests, const platform::Timestamp& end) {
  if (!settings.summaryFile.empty())
    writeFile("SUMMARY_FILE", settings.summaryFile, summaryJson(outcome, requests, end));
  if (!settings.metricsFile.empty()) {
    // Read before writing, since writing replaces the very file that holds the carried value; when
    // readWholeFile gives nothing, lastSuccess stays empty.
    std::optional<std::int64_t> lastSuccess;
    if (const std::optional<std::string> previous = platform::readWholeFile(settings.metricsFile))
      lastSuccess = lastSuccessIn(*previous);
    writeFile("METRICS_FILE", settings.metricsFile,
              metricsText(outcome, requests, end, lastSuccess));
  }
}

} // namespace flb
