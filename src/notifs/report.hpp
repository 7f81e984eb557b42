#pragma once
// The run report: the run's counters and times, summarised for Teams.

#include <cstdint>
#include <string>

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
};

/// Posts the HTML summary of `report` to the webhook `url`; true when Teams accepted it.
/// Failing to send it at all is an error.
platform::Result<bool> sendTeamsReport(platform::Transport& transport, const Report& report,
                                       const std::string& url);

} // namespace notifs
