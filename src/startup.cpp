#include "startup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "platform/env_file.hpp"
#include "platform/run_log.hpp"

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

bool isSalesforceId(std::string_view text) {
  return (text.size() == 15 || text.size() == 18) &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

namespace {

/// TEAMS_FORMAT; unset or empty means auto.
Result<notifs::TeamsFormat> readTeamsFormat() {
  const std::optional<notifs::TeamsFormat> format =
      notifs::parseTeamsFormat(parseEnv("TEAMS_FORMAT", kDefaultTeamsFormat).value());
  if (!format)
    return platform::Error(
        platform::ErrorKind::Invalid,
        "La variable d'environnement 'TEAMS_FORMAT' doit valoir auto, workflows ou connector");
  return *format;
}

} // namespace

Result<int> parseWholeNumber(const std::string& keyName, int defaultValue, int least) {
  const char* value = std::getenv(keyName.c_str());
  if (value == nullptr || *value == '\0')
    return defaultValue;
  const std::string_view text(value);
  int number = 0;
  const bool allDigits =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (!allDigits || problem != std::errc() || number < least)
    return platform::Error(platform::ErrorKind::Invalid,
                           "La variable d'environnement '" + keyName +
                               "' doit être un nombre entier d'au moins " + std::to_string(least));
  return number;
}

Result<Settings> startUp() {
  platform::setLogLevel(parseEnv("LOG_LEVEL", kDefaultLogLevel).value());
  if (!platform::loadEnvFile(".env"))
    platform::logMessage(platform::Level::Info, "No .env file to load");

  struct Entry {
    const char* name;
    std::string_view defaultValue;
    std::string Settings::*field;
  };
  // Read in this order: the first missing one is the one named.
  const Entry entries[] = {
      {"SOPHOS_ID", "", &Settings::sophosId},
      {"SOPHOS_SECRET", "", &Settings::sophosSecret},
      {"SALESFORCE_URL", kDefaultSalesforceUrl, &Settings::salesforceUrl},
      {"SALESFORCE_API_VERSION", kDefaultApiVersion, &Settings::salesforceApiVersion},
      {"SALESFORCE_CLIENT_ID", "", &Settings::salesforceClientId},
      {"SALESFORCE_USER", "", &Settings::salesforceUser},
      {"SALESFORCE_PWD", "", &Settings::salesforcePassword},
      {"SALESFORCE_SECURITY_TOKEN", "", &Settings::salesforceSecurityToken},
      {"SALESFORCE_DEFAULT_ACCOUNT_ID", kDefaultAccountId, &Settings::salesforceDefaultAccountId},
      {"TEAMS_URL", "", &Settings::teamsUrl},
  };
  Settings settings;
  for (const Entry& entry : entries) {
    Result<std::string> value = parseEnv(entry.name, entry.defaultValue);
    if (!value)
      return value.error();
    settings.*entry.field = std::move(value).value();
  }
  // The value is not repeated: a secret pasted on the wrong line must not reach the log.
  if (!isSalesforceId(settings.salesforceDefaultAccountId))
    return platform::Error(platform::ErrorKind::Invalid,
                           "La variable d'environnement 'SALESFORCE_DEFAULT_ACCOUNT_ID' n'est pas "
                           "un identifiant Salesforce (15 ou 18 lettres et chiffres)");
  Result<notifs::TeamsFormat> teamsFormat = readTeamsFormat();
  if (!teamsFormat)
    return teamsFormat.error();
  settings.teamsFormat = *teamsFormat;
  const Result<int> timeout = parseWholeNumber("HTTP_TIMEOUT", kDefaultHttpTimeoutSeconds, 1);
  if (!timeout)
    return timeout.error();
  settings.httpTimeout = std::chrono::seconds(*timeout);
  const Result<int> retries = parseWholeNumber("HTTP_RETRIES", kDefaultHttpRetries, 0);
  if (!retries)
    return retries.error();
  settings.httpRetries = *retries;
  return settings;
}

} // namespace flb
