#pragma once
// Start-up: the log level, the .env file, then the settings.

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

/// The tenants whose Sophos Central requests are in flight at once: default and bounds.
inline constexpr int kDefaultSophosConcurrency = 4;
inline constexpr int kMaxSophosConcurrency = 64;

/// The records per Salesforce write request: default and bounds (the API's maximum).
inline constexpr int kDefaultSalesforceBatchSize = 200;
inline constexpr int kMaxSalesforceBatchSize = 200;

/// The account of new records when SALESFORCE_DEFAULT_ACCOUNT_ID is not set.
inline constexpr std::string_view kDefaultAccountId = "0012p00002MLt0VAAT";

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
  int sophosConcurrency = kDefaultSophosConcurrency;
  int salesforceBatchSize = kDefaultSalesforceBatchSize;
  notifs::TeamsFormat teamsFormat = notifs::TeamsFormat::Auto;
};

/// The variable's value when non-empty, else `defaultValue` when non-empty, else an
/// Invalid error naming the variable.
platform::Result<std::string> parseEnv(const std::string& keyName, std::string_view defaultValue);

/// The variable's value as a whole number from `min` to `max`, `defaultValue` when it is
/// unset or empty; anything else is an Invalid error naming the variable and the bounds.
platform::Result<int> parseWholeNumberEnv(const std::string& keyName, int defaultValue, int min,
                                          int max);

/// Whether `text` has the form of a Salesforce record id: 15 or 18 ASCII letters and digits.
bool isSalesforceId(std::string_view text);

/// Sets the log level, loads ".env" of the working directory, reads the settings.
/// The first missing required setting is an error; the later ones are not read. Then
/// a setting of the wrong form, or a number out of its bounds, is an error naming its
/// variable.
platform::Result<Settings> startUp();

} // namespace flb
