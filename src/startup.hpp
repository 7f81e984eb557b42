#pragma once
// Start-up: the log level, the .env file, then the settings.

#include <string>
#include <string_view>

namespace flb {

/// The fixed job name.
inline constexpr std::string_view appName = "fleetledgerbridge";

/// The production login address of Salesforce.
inline constexpr std::string_view defaultSalesforceURL = "https://login.salesforce.com";

/// The defaults of LOG_LEVEL and SALESFORCE_API_VERSION.
inline constexpr std::string_view defaultLogLevel = "info";
inline constexpr std::string_view defaultAPIVersion = "51.0";

/// The settings, read once at start-up.
struct Settings {
  std::string sophosID;
  std::string sophosSecret;
  std::string sfURL;
  std::string sfAPIVersion;
  std::string sfClientID;
  std::string sfUser;
  std::string sfPassword;
  std::string sfSecurityToken;
  std::string teamsURL;
};

/// The variable's value when non-empty, else `defaultValue` when non-empty, else a
/// fatal exit naming the variable.
std::string parseEnv(const std::string& keyName, std::string_view defaultValue);

/// Sets the log level, loads ".env" of the working directory, reads the settings.
/// Ends the process (fatal exit) at the first missing required setting.
Settings startUp();

} // namespace flb
