#pragma once
// Start-up: the log level, the .env file, then the settings.

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "tallowmarsh/login.hpp"

namespace flb {

/// The fixed job name.
inline constexpr std::string_view kAppName = "fleetledgerbridge";

/// The production login address of Salesforce.
inline constexpr std::string_view kDefaultSalesforceUrl = "https://login.salesforce.com";

/// The defaults of LOG_LEVEL and SALESFORCE_API_VERSION.
inline constexpr std::string_view kDefaultLogLevel = "info";
inline constexpr std::string_view kDefaultApiVersion = "51.0";

/// The settings, read once at start-up.
struct Settings {
  std::string sophosId;
  std::string sophosSecret;
  std::string salesforceUrl;
  std::string salesforceApiVersion;
  std::string salesforceClientId; ///< sent with the password login only
  tallowmarsh::LoginMethod salesforceLogin;
  std::string teamsUrl;
};

/// The variable's value when non-empty, else `defaultValue` when non-empty, else an
/// Invalid error naming the variable.
platform::Result<std::string> parseEnv(const std::string& keyName, std::string_view defaultValue);

/// Sets the log level, loads ".env" of the working directory, reads the settings in this
/// order, and returns the first problem met as an error (the later settings are not read):
/// 1. SOPHOS_ID, SOPHOS_SECRET, SALESFORCE_URL, SALESFORCE_API_VERSION;
/// 2. the Salesforce login, chosen by SALESFORCE_CONSUMER_KEY, SALESFORCE_CONSUMER_SECRET
///    and SALESFORCE_JWT_KEY_FILE:
///    - none of them: the password login, SALESFORCE_CLIENT_ID, SALESFORCE_USER,
///      SALESFORCE_PWD, SALESFORCE_SECURITY_TOKEN;
///    - a secret or key file without consumer key, or a consumer key with neither or both;
///    - consumer key and secret: the client credentials flow, SALESFORCE_URL a My Domain
///      address;
///    - consumer key and key file: the JWT bearer flow, SALESFORCE_USER, then the key file
///      (readable, holding an RSA private key), SALESFORCE_JWT_AUDIENCE (optional);
/// 3. TEAMS_URL.
platform::Result<Settings> startUp();

} // namespace flb
