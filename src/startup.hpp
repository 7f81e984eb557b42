#pragma once
// Start-up: the log level, the .env file, then the settings.

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "notifs/format.hpp"
#include "platform/curl_transport.hpp"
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
/// The default of TEAMS_FORMAT: chosen from the webhook's host.
inline constexpr std::string_view kDefaultTeamsFormat = "auto";

/// The tenants whose Sophos Central requests are in flight at once: default and bounds.
inline constexpr int kDefaultSophosConcurrency = 4;
inline constexpr int kMaxSophosConcurrency = 64;

/// The requests a second to Sophos Central, all its hosts together: the rate its API
/// documents (default), and the most; 0 turns the pacing off.
inline constexpr int kDefaultSophosRateLimit = 10;
inline constexpr int kMaxSophosRateLimit = 1000;

/// The records per Salesforce write request: default and bounds (the API's maximum).
inline constexpr int kDefaultSalesforceBatchSize = 200;
inline constexpr int kMaxSalesforceBatchSize = 200;

/// The account of new records when SALESFORCE_DEFAULT_ACCOUNT_ID is not set.
inline constexpr std::string_view kDefaultAccountId = "0012p00002MLt0VAAT";

/// The defaults of HTTP_TIMEOUT (seconds without a byte) and HTTP_RETRIES, and the most
/// retries: with waits of up to 120 s each, more would hold a nightly run for hours.
inline constexpr int kDefaultHttpTimeoutSeconds = 60;
inline constexpr int kDefaultHttpRetries = 3;
inline constexpr int kMaxHttpRetries = 10;

/// The settings, read once at start-up.
struct Settings {
  std::string sophosId;
  std::string sophosSecret;
  std::string salesforceUrl;
  std::string salesforceApiVersion;
  std::string salesforceClientId; ///< sent with the password login only
  tallowmarsh::LoginMethod salesforceLogin;
  std::string salesforceDefaultAccountId;
  /// The Account field holding a tenant id (SALESFORCE_ACCOUNT_FIELD); empty when unset.
  std::string salesforceAccountField;
  std::string teamsUrl;
  int sophosConcurrency = kDefaultSophosConcurrency;
  int sophosRateLimit = kDefaultSophosRateLimit; ///< 0: not paced
  int salesforceBatchSize = kDefaultSalesforceBatchSize;
  notifs::TeamsFormat teamsFormat = notifs::TeamsFormat::Auto;
  std::chrono::seconds httpTimeout{kDefaultHttpTimeoutSeconds};
  int httpRetries = kDefaultHttpRetries;
  /// MAX_QUANTITY_DROP: the percent by which a quantity may drop; unset: no guard.
  std::optional<int> maxQuantityDrop;
  /// SUMMARY_FILE and METRICS_FILE: where each run leaves its summary (JSON) and its
  /// metrics (Prometheus text); empty when unset.
  std::string summaryFile;
  std::string metricsFile;
  /// SSL_CERT_FILE and SSL_CERT_DIR; the system's trust store when unset.
  platform::TrustStore trustStore;
  /// The proxy variables that libcurl would read (see ProxySettings); none when unset.
  platform::ProxySettings proxy;
};

/// The variable's value when non-empty, else `defaultValue` when non-empty, else an
/// Invalid error naming the variable.
platform::Result<std::string> parseEnv(const std::string& keyName, std::string_view defaultValue);

/// Whether `text` has the form of a Salesforce record id: 15 or 18 ASCII letters and digits.
bool isSalesforceId(std::string_view text);

/// Whether `text` has the form of a field's API name, the only form that may enter a SOQL
/// query: a custom field (a letter, then letters, digits and single underscores, at most
/// 40 characters, then "__c") or a standard one (a letter, then letters and digits).
bool isFieldApiName(std::string_view text);

/// The variable's value as a whole number from `least` to `most` (digits only), or
/// `defaultValue` when it is unset or empty; anything else is an Invalid error naming the
/// variable and the bounds.
platform::Result<int> parseWholeNumber(const std::string& keyName, int defaultValue, int least,
                                       int most = std::numeric_limits<int>::max());

/// Finds whether the standard streams are systemd's journal (JOURNAL_STREAM), sets the
/// log level (an unknown LOG_LEVEL is the first problem), checks who may change or read
/// ".env" of the working directory and loads it, then reads the settings in this order and
/// returns the first problem met as an error (the later ones are not looked at). First
/// the variables that must be set:
/// 1. SOPHOS_ID, SOPHOS_SECRET, SALESFORCE_URL, SALESFORCE_API_VERSION;
/// 2. the Salesforce login that SALESFORCE_CONSUMER_KEY, SALESFORCE_CONSUMER_SECRET and
///    SALESFORCE_JWT_KEY_FILE choose: none of them, the password login and its
///    SALESFORCE_CLIENT_ID, SALESFORCE_USER, SALESFORCE_PWD, SALESFORCE_SECURITY_TOKEN;
///    key and secret, the client credentials flow; key and key file, the JWT bearer flow
///    and its SALESFORCE_USER. A secret or key file without key, or a key with neither or
///    both, is a problem;
/// 3. SALESFORCE_DEFAULT_ACCOUNT_ID, TEAMS_URL.
/// Then the settings of the wrong form: SALESFORCE_API_VERSION (and 65.0 or later with the
/// password login), SALESFORCE_URL not a My Domain address (client credentials), a
/// SALESFORCE_JWT_KEY_FILE that others may change, that cannot be read or that holds no
/// RSA private key, SALESFORCE_DEFAULT_ACCOUNT_ID, SALESFORCE_ACCOUNT_FIELD, TEAMS_FORMAT,
/// then SOPHOS_CONCURRENCY, SOPHOS_RATE_LIMIT, SALESFORCE_BATCH_SIZE, HTTP_TIMEOUT and
/// HTTP_RETRIES out of their bounds, then MAX_QUANTITY_DROP, then SUMMARY_FILE and
/// METRICS_FILE in a folder that does not exist or cannot be written. Last, the settings'
/// secrets are registered with the run log.
/// The trust store and the proxies are read with them, for the transport: nothing reads
/// the environment later.
platform::Result<Settings> startUp();

} // namespace flb
