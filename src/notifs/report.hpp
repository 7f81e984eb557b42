#pragma once
// The run report: the run's counters and times, summarised and posted to Teams.

#include <cstdint>
#include <string>
#include <vector>

#include "notifs/format.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"

namespace notifs {

/// The counters and times of one run.
struct Report {
  std::string appName;
  std::int64_t countOnExternal = 0;
  std::int64_t updatedInSalesforce = 0;
  std::int64_t createdInSalesforce = 0;
  platform::Timestamp beginDate;
  platform::Timestamp endDate;
  /// Tenants of which something could not be collected: their records in doubt kept.
  std::int64_t failedTenants = 0;
};

/// One line of the summary: its label and its value, as plain text.
struct Fact {
  std::string title;
  std::string value;
};

/// What every form of the report shows: the title, the counts (external, created,
/// updated objects), then the times (start, end, duration). The Workflows card also
/// shows the alerts, after the counts (the connector message keeps its fixed text).
struct ReportSummary {
  std::string title;
  std::vector<Fact> counts;
  std::vector<Fact> alerts; ///< only what went wrong: failed tenants
  std::vector<Fact> times;
};

/// The summary of `report`, its values written as plain text (dates "DD-MM-YYYY HH:MM:SS"
/// in their own zone, the duration as "1m30s").
ReportSummary summarise(const Report& report);

/// Posts the summary of `report` to the webhook `url` in `format` (Auto: chosen from the
/// host): the connector's HTML message, or an Adaptive Card for a Workflows trigger. true
/// when the webhook accepted it; failing to send it at all is an error.
platform::Result<bool> sendTeamsReport(platform::Transport& transport, const Report& report,
                                       const std::string& url, TeamsFormat format);

} // namespace notifs
