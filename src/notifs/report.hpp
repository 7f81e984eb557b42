#pragma once
// The run report: the run's counters and times, summarised for Teams.

#include <cstdint>
#include <string>

#include "platform/time.hpp"

namespace notifs {

/// The counters and times of one run.
struct Report {
  std::string AppName;
  std::int64_t CountOnExternal = 0;
  std::int64_t UpdatedSF = 0;
  std::int64_t CreatedSF = 0;
  platform::Timestamp BeginDate;
  platform::Timestamp EndDate;

  /// Posts the HTML summary of the run to the webhook `URL`; true when Teams accepted
  /// it. Failing to send it at all is a fatal exit.
  bool SendTeamsReport(const std::string& URL) const;
};

} // namespace notifs
