#pragma once
// The Adaptive Card posted to a Workflows trigger ("When a Teams webhook request is
// received"), whose flow posts it in the channel.

#include <string>

#include "notifs/report.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"

namespace notifs {

/// The trigger's body for `summary`: a message envelope with one Adaptive Card 1.4
/// attachment holding the title (a bold TextBlock), a FactSet of the counts and times,
/// each list as a bold TextBlock and one TextBlock per line, then a FactSet of the
/// records' facts.
platform::Result<std::string> cardEnvelope(const ReportSummary& summary);

/// Posts `envelope` to the trigger `url`, whose `sig` query parameter is the only
/// credential. true on any 2xx (202: the flow started, not that the card was posted);
/// another status writes two error lines and gives false. A request that cannot be
/// built or sent is an error, whose text never holds the trigger's path or query.
platform::Result<bool> postCard(platform::Transport& transport, const std::string& envelope,
                                const std::string& url);

} // namespace notifs
