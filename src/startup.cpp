#include "startup.hpp"

#include <cstdlib>

#include "platform/env_file.hpp"
#include "run_log.hpp"

namespace flb {

std::string parseEnv(const std::string& keyName, std::string_view defaultValue) {
  const char* value = std::getenv(keyName.c_str());
  if (value != nullptr && *value != '\0')
    return value;
  if (!defaultValue.empty())
    return std::string(defaultValue);
  fatalf("La variable d'environnement '%s' n'est pas définie", keyName);
}

Settings startUp() {
  setLogLevel(parseEnv("LOG_LEVEL", defaultLogLevel));
  if (!platform::loadEnvFile(".env"))
    logMessage(Level::Info, "No .env file to load");

  Settings settings;
  settings.sophosID = parseEnv("SOPHOS_ID", "");
  settings.sophosSecret = parseEnv("SOPHOS_SECRET", "");
  settings.sfURL = parseEnv("SALESFORCE_URL", defaultSalesforceURL);
  settings.sfAPIVersion = parseEnv("SALESFORCE_API_VERSION", defaultAPIVersion);
  settings.sfClientID = parseEnv("SALESFORCE_CLIENT_ID", "");
  settings.sfUser = parseEnv("SALESFORCE_USER", "");
  settings.sfPassword = parseEnv("SALESFORCE_PWD", "");
  settings.sfSecurityToken = parseEnv("SALESFORCE_SECURITY_TOKEN", "");
  settings.teamsURL = parseEnv("TEAMS_URL", "");
  return settings;
}

} // namespace flb
