#include "startup.hpp"

#include <cstdlib>

#include "platform/env_file.hpp"
#include "platform/run_log.hpp"
#include "platform/url.hpp"

namespace flb {

using platform::Result;

platform::Result<std::string> parseEnv(const std::string& keyName, std::string_view defaultValue) {
  const char* value = std::getenv(keyName.c_str());
  if (value != nullptr && *value != '\0')
    return std::string(value);
  if (!defaultValue.empty())
    return std::string(defaultValue);
  return platform::Error(platform::ErrorKind::Invalid,
                         "La variable d'environnement '" + keyName + "' n'est pas définie");
}

Result<Settings> startUp() {
  platform::setLogLevel(parseEnv("LOG_LEVEL", kDefaultLogLevel).value());
  if (const Result<void> loaded = platform::loadEnvFile(".env"); !loaded) {
    // A value grown beyond its bound is a fault to fix, not a file to do without.
    if (loaded.error().kind() == platform::ErrorKind::TooLarge)
      return loaded.error();
    platform::logMessage(platform::Level::Info, "No .env file to load");
  }

  struct Entry {
    const char* name;
    std::string_view defaultValue;
    std::string Settings::*field;
    bool httpsOnly = false; ///< an address that credentials are sent to
  };
  // Read in this order: the first missing one is the one named.
  const Entry entries[] = {
      {"SOPHOS_ID", "", &Settings::sophosId},
      {"SOPHOS_SECRET", "", &Settings::sophosSecret},
      {"SALESFORCE_URL", kDefaultSalesforceUrl, &Settings::salesforceUrl, true},
      {"SALESFORCE_API_VERSION", kDefaultApiVersion, &Settings::salesforceApiVersion},
      {"SALESFORCE_CLIENT_ID", "", &Settings::salesforceClientId},
      {"SALESFORCE_USER", "", &Settings::salesforceUser},
      {"SALESFORCE_PWD", "", &Settings::salesforcePassword},
      {"SALESFORCE_SECURITY_TOKEN", "", &Settings::salesforceSecurityToken},
      {"TEAMS_URL", "", &Settings::teamsUrl, true},
  };
  Settings settings;
  for (const Entry& entry : entries) {
    Result<std::string> value = parseEnv(entry.name, entry.defaultValue);
    if (!value)
      return value.error();
    if (entry.httpsOnly && !platform::isHttpsUrl(*value))
      return platform::Error(platform::ErrorKind::Invalid, "La variable d'environnement '" +
                                                               std::string(entry.name) +
                                                               "' doit être une adresse https://");
    settings.*entry.field = std::move(value).value();
  }
  return settings;
}

} // namespace flb
