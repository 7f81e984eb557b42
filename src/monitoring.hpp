#pragma once
// What a run leaves for monitoring besides its lines: the run summary (one JSON
// document) and the metrics (Prometheus' text format, for node_exporter's textfile
// collector), each written whole at the end of every run that got past start-up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.hpp"
#include "run.hpp"
#include "startup.hpp"

namespace flb {

/// The run summary of `outcome`, which ended at `end`: one JSON document, keys in the
/// README's order ("schemaVersion" 1).
std::string summaryJson(const RunOutcome& outcome, const RequestCounts& requests,
                        const platform::Timestamp& end);

/// The metrics of `outcome`, which ended at `end`. `lastSuccess` is the end of the last
/// real run that completed, in seconds since the epoch, for a run that did not complete
/// or was a dry run (this one's end otherwise); none: 0, no run completed yet.
std::string metricsText(const RunOutcome& outcome, const RequestCounts& requests,
                        const platform::Timestamp& end, std::optional<std::int64_t> lastSuccess);

/// `fleetledgerbridge_last_success_timestamp_seconds` of an earlier metrics text; none
/// when it lacks the sample or its value is no whole number.
std::optional<std::int64_t> lastSuccessIn(std::string_view metrics);

/// Writes SUMMARY_FILE and METRICS_FILE, those that are set, for `outcome` ended at `end`.
/// A file that cannot be written is an error line; the run's outcome stays as it is.
void writeMonitoringFiles(const Settings& settings, const RunOutcome& outcome,
                          const RequestCounts& requests, const platform::Timestamp& end);

} // namespace flb
