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

Result<int> parseWholeNumberEnv(const std::string& keyName, int defaultValue, int min, int max) {
  const char* value = std::getenv(keyName.c_str());
  if (value == nullptr || *value == '\0')
    return defaultValue;
  const std::string_view text(value);
  int number = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (problem != std::errc() || end != text.data() + text.size() || number < min || number > max)
    return platform::Error(platform::ErrorKind::Invalid, "La variable d'environnement '" + keyName +
                                                             "' doit être un nombre entier de " +
                                                             std::to_string(min) + " à " +
                                                             std::to_string(max));
  return number;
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
  const Result<int> concurrency = parseWholeNumberEnv(
      "SOPHOS_CONCURRENCY", kDefaultSophosConcurrency, 1, kMaxSophosConcurrency);
  if (!concurrency)
    return concurrency.error();
  settings.sophosConcurrency = *concurrency;
  const Result<int> batchSize = parseWholeNumberEnv(
      "SALESFORCE_BATCH_SIZE", kDefaultSalesforceBatchSize, 1, kMaxSalesforceBatchSize);
  if (!batchSize)
    return batchSize.error();
  settings.salesforceBatchSize = *batchSize;
  // The value is not repeated: a secret pasted on the wrong line must not reach the log.
  if (!isSalesforceId(settings.salesforceDefaultAccountId))
    return platform::Error(platform::ErrorKind::Invalid,
                           "La variable d'environnement 'SALESFORCE_DEFAULT_ACCOUNT_ID' n'est pas "
                           "un identifiant Salesforce (15 ou 18 lettres et chiffres)");
  Result<notifs::TeamsFormat> teamsFormat = readTeamsFormat();
  if (!teamsFormat)
    return teamsFormat.error();
  settings.teamsFormat = *teamsFormat;
  return settings;
}

} // namespace flb
