#pragma once
// The run report: the run's counters and times, summarised and posted to Teams.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notifs/format.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"

namespace notifs {

/// A tenant whose quantities move, as the report lists it.
struct TenantMove {
  std::string tenantName;
  std::string quantities; ///< "Workstation 10 → 12, Server 2 → 2"
  double size = 0;        ///< how far the quantities move: the largest are listed first
};

/// The Salesforce org's API calls of the last 24 hours, and its daily allowance.
struct ApiCalls {
  std::int64_t used = 0;
  std::int64_t limit = 0;
};

/// The counters, times and reconciliation of one run.
struct Report {
  std::string appName;
  std::int64_t countOnExternal = 0;
  std::int64_t updatedInSalesforce = 0;
  std::int64_t createdInSalesforce = 0;
  platform::Timestamp beginDate;
  platform::Timestamp endDate;
  std::vector<TenantMove> changes; ///< updated tenants whose quantities changed, in order
  std::vector<TenantMove> held;    ///< tenants whose drop was held back, in order
  std::int64_t orphanRecords = 0;
  std::int64_t duplicateRecords = 0;
  std::int64_t refusedRecords = 0; ///< tenants and firewalls whose records were refused
  /// Tenants of which something could not be collected: their records in doubt kept.
  std::int64_t failedTenants = 0;
  /// As the last Salesforce answer gave them; none when no answer did.
  std::optional<ApiCalls> salesforceApiCalls;
};

/// One line of the summary: its label and its value, as plain text.
struct Fact {
  std::string title;
  std::string value;
};

/// A heading and its lines, as plain text.
struct TextList {
  std::string heading;
  std::vector<std::string> lines;
};

/// What every form of the report shows: the title, the counts (external, created,
/// updated objects), then the times (start, end, duration). The card shows the
/// reconciliation after them: its lists, then its facts.
struct ReportSummary {
  std::string title;
  std::vector<Fact> counts;
  std::vector<Fact> alerts; ///< what went wrong, on the card only (after the counts)
  std::vector<Fact> times;
  std::vector<TextList> lists;
  std::vector<Fact> records;
};

/// The most tenants each list of the summary names; the others are counted.
inline constexpr std::size_t kListedTenants = 10;

/// The summary of `report`, its values written as plain text (dates "DD-MM-YYYY HH:MM:SS"
/// in their own zone, the duration as "1m30s"). Its lists, present when not empty: the
/// changes, then the held tenants, each up to kListedTenants of the largest moves
/// ("Nom : Workstation 10 → 12, Server 2 → 2", a long name cut), then "… et N autres";
/// its facts: the orphan and the duplicate records, the tenants and firewalls whose
/// records Salesforce refused, then, when known, the org's API calls ("N / M").
ReportSummary summarise(const Report& report);

/// Posts the summary of `report` to the webhook `url` in `format` (Auto: chosen from the
/// host): the connector's HTML message, or an Adaptive Card for a Workflows trigger. true
/// when the webhook accepted it; failing to send it at all is an error.
platform::Result<bool> sendTeamsReport(platform::Transport& transport, const Report& report,
                                       const std::string& url, TeamsFormat format);

} // namespace notifs
