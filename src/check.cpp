/*
 * Runs a setup check against Salesforce, Sophos Central and Teams, and prints one line per check
 * as it ends. CheckLines masks secrets in each line before writing it to standard output and
 * counts failures; outcome() turns that count into a RunOutcome. checkSetup runs Salesforce, then
 * Sophos, then Teams, and skips the later groups once a stop signal is seen. Within a group, when
 * a step fails, the steps that depend on it are written as skipped. checkRefusedSettings writes
 * the same groups as skipped when the settings themselves are refused.
 */
#include "check.hpp"

#include <variant>

#include <unistd.h>

#include "notifs/format.hpp"
#include "platform/interruption.hpp"
#include "platform/run_log.hpp"
#include "platform/secret_mask.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "salesforce/org_check.hpp"
#include "salesforce/session.hpp"
#include "sophos/collect.hpp"

namespace flb {

namespace {

/// Writes the lines as the checks end, and tells how the check went.
class CheckLines {
public:
  void write(CheckLine line) {
    // Skipped lines are not counted as failures.
    failed_ += line.status == CheckStatus::Failed ? 1 : 0;
    platform::writeAll(STDOUT_FILENO, platform::maskLogText(checkLineText(line)) + "\n");
  }
  void ok(std::string what, std::string detail) {
    write({CheckStatus::Ok, std::move(what), std::move(detail)});
  }
  void failed(std::string what, std::string detail) {
    write({CheckStatus::Failed, std::move(what), std::move(detail)});
  }
  void notRun(std::string what, std::string_view because) {
    write({CheckStatus::NotRun, std::move(what), "non vérifié : " + std::string(because)});
  }

  /// Completed when no check failed; interrupted when a stop signal came.
  RunOutcome outcome() const {
    RunOutcome outcome;
    // A stop signal takes precedence: a run interrupted after two failures reports only the
    // interruption.
    if (const int signal = platform::stopSignal(); signal != 0)
      outcome.recordInterruption(signal);
    else if (failed_ > 0)
      outcome.recordFailure({std::to_string(failed_) + " vérification(s) en échec", true});
    return outcome;
  }

private:
  int failed_ = 0;
};

// Any login method other than password or client credentials is reported as JWT bearer.
std::string flowName(const tallowmarsh::LoginMethod& method) {
  if (std::holds_alternative<tallowmarsh::PasswordLogin>(method))
    return "mot de passe";
  if (std::holds_alternative<tallowmarsh::ClientCredentialsLogin>(method))
    return "client credentials";
  return "JWT bearer";
}

std::string hostOf(const std::string& url) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(url);
  // When the URL does not parse, this falls back to schemeAndHost.
  return parts ? parts->host : platform::schemeAndHost(url);
}

/// The line of reading `fields` of `object`.
void checkObject(CheckLines& lines, tallowmarsh::Client& client, const std::string& object,
                 std::vector<std::string> fields) {
  // The count is taken before `fields` is moved into checkFields.
  const std::size_t asked = fields.size();
  const salesforce::FieldsCheck check = salesforce::checkFields(client, object, std::move(fields));
  const std::string what = "Lecture de " + object;
  std::string problem;
  if (!check.missing.empty())
    problem = "champ(s) absent(s) ou invisible(s) pour l'utilisateur : " +
              platform::commaSeparated(check.missing) + " (INVALID_FIELD)";
  // Missing fields and a call failure can both appear in one line, joined by " ; ".
  if (check.failure)
    problem += (problem.empty() ? "" : " ; ") + check.failure->message();
  // The detail counts the fields asked for: 12 fields give "12 champs lisibles".
  if (problem.empty())
    lines.ok(what, std::to_string(asked) + " champs lisibles");
  else
    lines.failed(what, problem);
}

void checkDefaultAccount(CheckLines& lines, tallowmarsh::Client& client, const std::string& id) {
  const std::string what = "Compte par défaut " + id;
  const platform::Result<void> found = salesforce::checkAccount(client, id);
  if (found)
    lines.ok(what, "présent dans l'org");
  else if (found.error().status() == 404)
    lines.failed(what, "introuvable dans l'org (" +
                           (found.error().code().empty() ? "404" : found.error().code()) +
                           ") : SALESFORCE_DEFAULT_ACCOUNT_ID");
  else
    lines.failed(what, found.error().message());
}

/// The objects a run reads and writes, with the fields of each.
std::vector<std::pair<std::string, std::vector<std::string>>>
objectsToRead(const Settings& settings) {
  std::vector<std::pair<std::string, std::vector<std::string>>> objects;
  // Both Salesforce objects are always checked; Account is added, read with Id, only when an
  // account field is set.
  for (const std::string_view object :
       {salesforce::kSubscriptionObject, salesforce::kFirewallObject})
    objects.emplace_back(std::string(object), salesforce::fieldsUsed(object));
  if (!settings.salesforceAccountField.empty())
    objects.emplace_back("Account",
                         std::vector<std::string>{"Id", settings.salesforceAccountField});
  return objects;
}

void checkSalesforce(CheckLines& lines, const Settings& settings, platform::Transport& transport,
                     const platform::WallClock& clock) {
  const std::string login = "Connexion à Salesforce (" + flowName(settings.salesforceLogin) + ")";
  const platform::Result<std::shared_ptr<tallowmarsh::Client>> client = salesforce::logIn(
      transport, salesforceLogin(settings),
      [](const std::string& line) { platform::plainLine(line); }, clock);
  const auto objects = objectsToRead(settings);
  const std::string account = "Compte par défaut " + settings.salesforceDefaultAccountId;
  // Every dependent check is still written, as skipped, so a failed login gives the same set of
  // lines.
  if (!client) {
    lines.failed(login, client.error().message());
    for (const auto& [object, fields] : objects)
      lines.notRun("Lecture de " + object, "la connexion à Salesforce a échoué");
    lines.notRun(account, "la connexion à Salesforce a échoué");
    return;
  }
  // Only the host of the instance URL is shown.
  lines.ok(login, hostOf((*client)->instanceUrl()));
  for (const auto& [object, fields] : objects)
    checkObject(lines, **client, object, fields);
  checkDefaultAccount(lines, **client, settings.salesforceDefaultAccountId);
}

void checkSophos(CheckLines& lines, const Settings& settings, platform::Transport& transport) {
  const sophos::AccessProbe probe =
      sophos::probeAccess(transport, settings.sophosId, settings.sophosSecret);
  const std::string token = "Jeton Sophos Central";
  const std::string partner = "Identité du partenaire Sophos Central";
  const std::string tenants = "Première page des tenants Sophos Central";
  // The steps form a chain: token, then partner identity, then tenants; each failure skips the
  // steps after it.
  if (!probe.token) {
    lines.failed(token, probe.token.error().message());
    lines.notRun(partner, "pas de jeton");
    lines.notRun(tenants, "pas de jeton");
    return;
  }
  lines.ok(token, "obtenu pour " + settings.sophosId);
  if (!*probe.partnerId) {
    lines.failed(partner, probe.partnerId->error().message());
    lines.notRun(tenants, "pas d'identité de partenaire");
    return;
  }
  lines.ok(partner, probe.partnerId->value());
  if (!*probe.tenantsOnPage1)
    lines.failed(tenants, probe.tenantsOnPage1->error().message());
  else
    lines.ok(tenants, std::to_string(probe.tenantsOnPage1->value()) + " tenant(s) listé(s)");
}

void checkTeams(CheckLines& lines, const Settings& settings) {
  const notifs::TeamsFormat format =
      notifs::chooseTeamsFormat(settings.teamsFormat, settings.teamsUrl);
  // Only the scheme and host of the URL appear in the line.
  const std::string what = "Adresse Teams " + platform::schemeAndHost(settings.teamsUrl);
  if (const std::optional<std::string> problem =
          notifs::teamsAddressProblem(settings.teamsUrl, format))
    lines.failed(what, *problem);
  else
    lines.ok(what, std::string(format == notifs::TeamsFormat::Workflows ? "carte Workflows"
                                                                        : "message de connecteur") +
                       ", rien n'est envoyé");
}

} // namespace

std::string checkLineText(const CheckLine& line) {
  // The three labels are padded to the same visible width so the descriptions line up in a column.
  std::string_view status = "OK     ";
  if (line.status == CheckStatus::Failed)
    status = "ÉCHEC  ";
  else if (line.status == CheckStatus::NotRun)
    status = "SAUTÉ  ";
  return std::string(status) + line.what + " : " + line.detail;
}

RunOutcome checkSetup(const Settings& settings, platform::Transport& transport,
                      const platform::WallClock& clock) {
  CheckLines lines;
  // Written unconditionally, since this function only receives settings that were already read.
  lines.ok("Réglages", "lus et valides");
  checkSalesforce(lines, settings, transport, clock);
  if (platform::stopSignal() == 0)
    checkSophos(lines, settings, transport);
  if (platform::stopSignal() == 0)
    checkTeams(lines, settings);
  return lines.outcome();
}

RunOutcome checkRefusedSettings(const platform::Error& error) {
  // Under a stop signal no lines are written, and the outcome comes from endedBy.
  if (platform::stopSignal() != 0)
    return endedBy(error);
  CheckLines lines;
  lines.failed("Réglages", error.message());
  // These names are fixed group names, not the per-object lines that checkSetup writes.
  for (const char* what : {"Connexion à Salesforce", "Lecture des objets Salesforce",
                           "Compte par défaut", "Accès à Sophos Central", "Adresse Teams"})
    lines.notRun(what, "les réglages sont en échec");
  return lines.outcome();
}

} // namespace flb
