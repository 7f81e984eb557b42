#pragma once
// The message posted to an Office 365 connector webhook ("incoming webhook").

#include <string>

#include "notifs/report.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"

namespace notifs {

/// The body of a connector post: JSON {"title": title, "text": text}.
struct TeamsMessage {
  std::string title;
  std::string text;
};

/// The summary as a connector message: the counts in bold, a rule, the times in
/// italics, in Teams' HTML.
TeamsMessage connectorMessage(const ReportSummary& summary);

/// Posts `message` to the webhook `url`; true exactly when Teams answers the body "1",
/// whatever the status. A non-2xx status writes two error lines. A message that cannot
/// be encoded, a request that cannot be built or sent is an error, whose text never
/// holds the webhook's path or query.
platform::Result<bool> postTeamsMessage(platform::Transport& transport, const TeamsMessage& message,
                                        const std::string& url);

} // namespace notifs
