/*
 * Start-up checks on settings that run independently of one another and return Invalid errors
 * instead of stopping anything themselves. checkApiVersion relies on apiVersionNumber to read the
 * version text, then applies the range and the password-login limit. applyLogLevel reads
 * LOG_LEVEL, checkSecretFileAccess inspects a secret file's permissions, hideSecretsInLog
 * registers the secrets held by the chosen login with the run log's mask, and
 * usePrioritiesOnJournal tells the log which standard streams reach the journal.
 */
#include "setting_checks.hpp"

#include <unistd.h>

#include "platform/file_access.hpp"
#include "platform/journal.hpp"
#include "platform/run_log.hpp"
#include "platform/secret_mask.hpp"

namespace flb {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

namespace {

/// The N of "N.0" or "vN.0" with two digits; nullopt for any other form.
std::optional<int> apiVersionNumber(std::string_view version) {
  // Only one leading 'v' is removed: "vv42.0" becomes "v42.0", whose length of 5 then fails.
  if (version.starts_with('v'))
    version.remove_prefix(1);
  // Exactly two digits followed by ".0" are accepted: "42.0" gives 42, while "9.0", "42.1" and
  // "100.0" give nullopt.
  if (version.size() != 4 || version.substr(2) != ".0" || version[0] < '0' || version[0] > '9' ||
      version[1] < '0' || version[1] > '9')
    return std::nullopt;
  return (version[0] - '0') * 10 + (version[1] - '0');
}

} // namespace

void usePrioritiesOnJournal(std::string_view journalStream) {
  // stdout and stderr are each compared with JOURNAL_STREAM on their own, so only one of them may
  // reach the journal.
  platform::useJournalPriorities(platform::isJournalStream(STDOUT_FILENO, journalStream),
                                 platform::isJournalStream(STDERR_FILENO, journalStream));
}

Result<void> applyLogLevel() {
  const std::string name = parseEnv("LOG_LEVEL", kDefaultLogLevel).value();
  // A false return means the name is unknown, and the level is left as it was.
  if (platform::setLogLevel(name))
    return {};
  return Error(ErrorKind::Invalid, "La variable d'environnement 'LOG_LEVEL' vaut '" + name +
                                       "' : elle doit valoir disable, fatal, error, warn, info "
                                       "ou debug");
}

Result<void> checkApiVersion(std::string_view version, bool passwordLogin) {
  const std::optional<int> number = apiVersionNumber(version);
  // The range check uses the header's bounds, so "30.0" is rejected in the same way as an
  // unreadable value.
  if (!number || *number < kOldestApiVersion || *number > kNewestApiVersion)
    return Error(ErrorKind::Invalid,
                 "La variable d'environnement 'SALESFORCE_API_VERSION' doit être une version de " +
                     std::to_string(kOldestApiVersion) + ".0 à " +
                     std::to_string(kNewestApiVersion) + ".0 (par exemple " +
                     std::string(kDefaultApiVersion) + ")");
  // This applies only to the password login: "64.0" passes, while "65.0" and above are rejected.
  if (passwordLogin && *number >= kFirstApiVersionWithoutSoapLogin)
    return Error(ErrorKind::Invalid,
                 "La variable d'environnement 'SALESFORCE_API_VERSION' vaut " +
                     std::to_string(*number) +
                     ".0 : Salesforce a retiré la connexion SOAP par mot de passe à partir de la "
                     "version 65.0 ; passez à OAuth (SALESFORCE_CONSUMER_KEY avec "
                     "SALESFORCE_CONSUMER_SECRET ou SALESFORCE_JWT_KEY_FILE) ou choisissez une "
                     "version antérieure");
  return {};
}

Result<void> checkSecretFileAccess(const std::string& path, std::string_view described) {
  const std::optional<platform::FileAccess> access = platform::fileAccess(path);
  // A file that cannot be examined passes, because reading it later reports the problem.
  if (!access)
    return {};
  const std::string fix = " : chmod 600 '" + path + "'";
  // The writable check comes first, so a file that is both writable and readable by others gives
  // only the error, with no warning.
  if (access->groupOrOthersMayWrite)
    return Error(ErrorKind::Invalid, std::string(described) +
                                         " peut être modifié par d'autres comptes que son "
                                         "propriétaire" +
                                         fix);
  // Being readable by everyone only warns; the run goes on.
  if (access->othersMayRead)
    platform::logMessage(platform::Level::Warn,
                         std::string(described) + " est lisible par tous les comptes" + fix);
  return {};
}

void hideSecretsInLog(const Settings& settings) {
  platform::hideInLog(settings.sophosSecret);
  // Which Salesforce secrets are masked depends on the login variant; any other variant registers
  // none beyond the Sophos secret and the webhook address.
  if (const auto* password = std::get_if<tallowmarsh::PasswordLogin>(&settings.salesforceLogin)) {
    platform::hideInLog(password->password);
    platform::hideInLog(password->securityToken);
  } else if (const auto* app =
                 std::get_if<tallowmarsh::ClientCredentialsLogin>(&settings.salesforceLogin)) {
    platform::hideInLog(app->consumerSecret);
  }
  platform::hideAddressInLog(settings.teamsUrl);
}

} // namespace flb
