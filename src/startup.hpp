#pragma once
// Start-up: the log level, the .env file, then the settings.

#include <chrono>
#include <string>
#include <string_view>

#include "notifs/format.hpp"
#include "platform/result.hpp"

namespace flb {

/// The fixed job name.
inline constexpr std::string_view kAppName = "fleetledgerbridge";

/// The production login address of Salesforce.
inline constexpr std::string_view kDefaultSalesforceUrl = "https://login.salesforce.com";

/// The defaults of LOG_LEVEL and SALESFORCE_API_VERSION.
inline constexpr std::string_view kDefaultLogLevel = "info";
inline constexpr std::string_view kDefaultApiVersion = "51.0";
/// The default of TEAMS_FORMAT: chosen from the webhook's host.
inline constexpr std::string_view kDefaultTeamsFormat = "auto";

/// The account of new records when SALESFORCE_DEFAULT_ACCOUNT_ID is not set.
inline constexpr std::string_view kDefaultAccountId = "0012p00002MLt0VAAT";

/// The defaults of HTTP_TIMEOUT (seconds without a byte) and HTTP_RETRIES.
inline constexpr int kDefaultHttpTimeoutSeconds = 60;
inline constexpr int kDefaultHttpRetries = 3;

/// The settings, read once at start-up.
struct Settings {
  std::string sophosId;
  std::string sophosSecret;
  std::string salesforceUrl;
  std::string salesforceApiVersion;
  std::string salesforceClientId;
  std::string salesforceUser;
  std::string salesforcePassword;
  std::string salesforceSecurityToken;
  std::string salesforceDefaultAccountId;
  std::string teamsUrl;
  notifs::TeamsFormat teamsFormat = notifs::TeamsFormat::Auto;
  std::chrono::seconds httpTimeout{kDefaultHttpTimeoutSeconds};
  int httpRetries = kDefaultHttpRetries;
};

/// The variable's value when non-empty, else `defaultValue` when non-empty, else an
/// Invalid error naming the variable.
platform::Result<std::string> parseEnv(const std::string& keyName, std::string_view defaultValue);

/// Whether `text` has the form of a Salesforce record id: 15 or 18 ASCII letters and digits.
bool isSalesforceId(std::string_view text);

/// The variable's value as a whole number of at least `least` (digits only), or
/// `defaultValue` when it is unset or empty; anything else is an Invalid error naming the
/// variable.
platform::Result<int> parseWholeNumber(const std::string& keyName, int defaultValue, int least);

/// Sets the log level, loads ".env" of the working directory, reads the settings.
/// The first missing required setting is an error; the later ones are not read. Then
/// a setting of the wrong form is an error naming its variable.
platform::Result<Settings> startUp();

} // namespace flb
