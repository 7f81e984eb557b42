#pragma once
// The start-up checks that keep settings from being misread and secrets from leaking:
// the log level and the journal, the Salesforce API version, the access to the files
// that hold secrets, and the secrets that the run log masks.

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "startup.hpp"

namespace flb {

/// The API versions that SALESFORCE_API_VERSION may name, and the first one without the
/// SOAP login() call.
inline constexpr int kOldestApiVersion = 31;
inline constexpr int kNewestApiVersion = 99;
inline constexpr int kFirstApiVersionWithoutSoapLogin = 65;

/// Has the run log write each line with its syslog priority on the standard streams that
/// `journalStream` (JOURNAL_STREAM) names.
void usePrioritiesOnJournal(std::string_view journalStream);

/// Sets the run log's level from LOG_LEVEL (default info); an unknown name is an Invalid
/// error naming the variable and the value, and leaves the level as it was.
platform::Result<void> applyLogLevel();

/// SALESFORCE_API_VERSION: "N.0", one leading "v" allowed, N from 31 to 99; with the
/// password login, below 65.0. Else an Invalid error naming the variable.
platform::Result<void> checkApiVersion(std::string_view version, bool passwordLogin);

/// A file holding secrets, described as `described` ("Le fichier '.env'"): one that a
/// group or other accounts may change is an Invalid error; one that any account may read
/// gives a warning line. Both name the fix. A file that cannot be looked at passes: its
/// reading says what is wrong.
platform::Result<void> checkSecretFileAccess(const std::string& path, std::string_view described);

/// Registers every secret of the settings with the run log: the Sophos Central secret,
/// the Salesforce password, security token and consumer secret, the webhook's path and
/// query.
void hideSecretsInLog(const Settings& settings);

} // namespace flb
