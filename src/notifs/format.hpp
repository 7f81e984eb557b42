#pragma once
// Which kind of Teams webhook the report goes to, and so which body it gets.

#include <optional>
#include <string>
#include <string_view>

namespace notifs {

/// `Connector`: an Office 365 connector webhook, sent the title/text message.
/// `Workflows`: a Workflows trigger (or a relay in front of one), sent an Adaptive Card.
/// `Auto`: chosen from the webhook's host by `chooseTeamsFormat`.
enum class TeamsFormat { Auto, Workflows, Connector };

/// "auto", "workflows" or "connector" (the TEAMS_FORMAT values); nullopt for any other text.
std::optional<TeamsFormat> parseTeamsFormat(std::string_view name);

/// The format to post in: `setting` itself unless Auto; for Auto, Connector when the
/// host of `url` ends in ".webhook.office.com" or is outlook.office.com or
/// outlook.office365.com, Workflows for every other host. Never Auto.
TeamsFormat chooseTeamsFormat(TeamsFormat setting, std::string_view url);

/// Why the webhook `url`, posted in `format` (Workflows or Connector), cannot deliver a
/// report, judged by its form alone: a connector message to Office 365 (connectors were
/// switched off), or a Workflows trigger without its `sig`. Nullopt when nothing is
/// wrong with it. The text never repeats the address's path or query.
std::optional<std::string> teamsAddressProblem(std::string_view url, TeamsFormat format);

} // namespace notifs
