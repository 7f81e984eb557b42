/*
 * Reads the job's settings from the environment, after loading .env, into one Settings value. Each
 * reader returns a Result, and startUp stops at the first error, so the order of the calls decides
 * which problem is reported. parseEnv serves variables that must be set or have a default,
 * optionalEnv those that may stay unset, and setValue those whose empty value differs from unset.
 * The Salesforce login is first read as raw LoginVariables and only becomes a LoginMethod after
 * the API version check. The secrets are registered with the log last.
 */
#include "startup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/env_file.hpp"
#include "platform/output_file.hpp"
#include "platform/rsa_signature.hpp"
#include "platform/run_log.hpp"
#include "platform/url.hpp"
#include "setting_checks.hpp"

namespace flb {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

// An empty value counts as unset: with default "auto", TEAMS_FORMAT="" yields "auto". With an
// empty default it is the error naming the variable.
Result<std::string> parseEnv(const std::string& keyName, std::string_view defaultValue) {
  const char* value = std::getenv(keyName.c_str());
  if (value != nullptr && *value != '\0')
    return std::string(value);
  if (!defaultValue.empty())
    return std::string(defaultValue);
  return Error(ErrorKind::Invalid,
               "La variable d'environnement '" + keyName + "' n'est pas définie");
}

// Only the length and the character set are checked. A 15-character and an 18-character id are
// both accepted as they are.
bool isSalesforceId(std::string_view text) {
  return (text.size() == 15 || text.size() == 18) &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

// Traces: "Tenant_Id__c" is true. "Tenant__Id__c" fails on the second underscore. "Name" is true.
// "Tenant_Id" fails because an underscore is allowed only in custom names. "X___c" leaves the name
// "X_", which fails the last check. "__c" leaves an empty name.
bool isFieldApiName(std::string_view text) {
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto isLetterOrDigit = [&](char c) { return isLetter(c) || (c >= '0' && c <= '9'); };
  constexpr std::string_view kCustomSuffix = "__c";
  constexpr std::size_t kMaxCustomNameLength = 40;
  const bool custom = text.ends_with(kCustomSuffix);
  const std::string_view name = custom ? text.substr(0, text.size() - kCustomSuffix.size()) : text;
  if (name.empty() || !isLetter(name.front()) || (custom && name.size() > kMaxCustomNameLength))
    return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    // An underscore passes only in a custom name and only after a non-underscore, so a run of two
    // or more is refused.
    const bool singleUnderscore = custom && name[i] == '_' && name[i - 1] != '_';
    if (!isLetterOrDigit(name[i]) && !singleUnderscore)
      return false;
  }
  // Refusing a trailing underscore keeps the name plus "__c" from ever forming "___c".
  return isLetterOrDigit(name.back());
}

namespace {

struct Entry {
  const char* name;
  std::string_view defaultValue;
  // Where readAll stores the value. The pointed-to string must outlive the call.
  std::string* value;
};

// Reads the entries in their order: the first one missing is the one named.
Result<void> readAll(std::initializer_list<Entry> entries) {
  // Entries before the first missing one have already been written when the error returns.
  for (const Entry& entry : entries) {
    Result<std::string> value = parseEnv(entry.name, entry.defaultValue);
    if (!value)
      return value.error();
    *entry.value = std::move(value).value();
  }
  return {};
}

// The value of a variable that may stay unset: empty when unset.
std::string optionalEnv(const char* name) {
  // Unset and empty both give the empty string; there is no default.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

Error invalid(std::string message) {
  return Error(ErrorKind::Invalid, std::move(message));
}

// Credentials and records are sent to these addresses: never in clear.
Result<void> requireHttps(const char* name, const std::string& url) {
  if (platform::isHttpsUrl(url))
    return {};
  return invalid("La variable d'environnement '" + std::string(name) +
                 "' doit être une adresse https://");
}

// The variables of the Salesforce login as read, before their forms are checked.
struct LoginVariables {
  std::string consumerKey;
  std::string consumerSecret;
  std::string keyFile;
  std::string user;
  tallowmarsh::PasswordLogin password;
};

// The variables that the consumer key, the consumer secret and the key file require.
Result<LoginVariables> readLoginVariables(Settings& settings) {
  // Only the three selector variables are read here. The user and the password fields start empty
  // and are filled by the branch chosen below.
  LoginVariables login{optionalEnv("SALESFORCE_CONSUMER_KEY"),
                       optionalEnv("SALESFORCE_CONSUMER_SECRET"),
                       optionalEnv("SALESFORCE_JWT_KEY_FILE"),
                       {},
                       {}};
  const bool secret = !login.consumerSecret.empty();
  const bool keyFile = !login.keyFile.empty();
  if (login.consumerKey.empty()) {
    // parseEnv with an empty default always fails here, which reuses its message naming
    // SALESFORCE_CONSUMER_KEY.
    if (secret || keyFile)
      return parseEnv("SALESFORCE_CONSUMER_KEY", "").error();
    // The client id goes straight into settings, while the user, password and token go into
    // login.password.
    if (Result<void> read =
            readAll({{"SALESFORCE_CLIENT_ID", "", &settings.salesforceClientId},
                     {"SALESFORCE_USER", "", &login.password.username},
                     {"SALESFORCE_PWD", "", &login.password.password},
                     {"SALESFORCE_SECURITY_TOKEN", "", &login.password.securityToken}});
        !read)
      return read.error();
    return login;
  }
  if (!secret && !keyFile)
    return invalid("La variable d'environnement 'SALESFORCE_CONSUMER_SECRET' ou "
                   "'SALESFORCE_JWT_KEY_FILE' doit accompagner 'SALESFORCE_CONSUMER_KEY'");
  if (secret && keyFile)
    return invalid("Les variables d'environnement 'SALESFORCE_CONSUMER_SECRET' et "
                   "'SALESFORCE_JWT_KEY_FILE' s'excluent : une seule connexion à Salesforce");
  // Only the JWT flow needs a user; client credentials use the key and the secret alone.
  if (keyFile)
    if (Result<void> read = readAll({{"SALESFORCE_USER", "", &login.user}}); !read)
      return read.error();
  return login;
}

Result<platform::RsaPrivateKey> readJwtKey(const std::string& path) {
  // Access is checked before reading, so a key file others may change is refused even when it
  // holds a valid key.
  if (Result<void> access = checkSecretFileAccess(
          path,
          "Le fichier '" + path + "' de la variable d'environnement 'SALESFORCE_JWT_KEY_FILE'");
      !access)
    return access.error();
  const std::optional<std::string> pem = platform::readWholeFile(path);
  if (!pem)
    return invalid(
        "Le fichier '" + path +
        "' de la variable d'environnement 'SALESFORCE_JWT_KEY_FILE' ne peut pas être lu");
  Result<platform::RsaPrivateKey> key = platform::RsaPrivateKey::fromPem(*pem);
  if (!key)
    return invalid("Le fichier '" + path +
                   "' de la variable d'environnement 'SALESFORCE_JWT_KEY_FILE' ne contient pas "
                   "de clé privée RSA non chiffrée");
  return key;
}

// The login of the variables, once their forms are checked.
Result<tallowmarsh::LoginMethod> loginMethod(LoginVariables login, const std::string& url) {
  // Relies on readLoginVariables having refused the bad combinations: a key without a key file
  // therefore comes with a secret.
  if (login.consumerKey.empty())
    return tallowmarsh::LoginMethod(std::move(login.password));
  if (login.keyFile.empty()) {
    if (tallowmarsh::isSharedLoginServer(url))
      return invalid("La variable d'environnement 'SALESFORCE_URL' doit donner l'adresse My "
                     "Domain de l'org (https://<domaine>.my.salesforce.com) pour le flux client "
                     "credentials");
    return tallowmarsh::LoginMethod(tallowmarsh::ClientCredentialsLogin{
        std::move(login.consumerKey), std::move(login.consumerSecret)});
  }
  Result<platform::RsaPrivateKey> key = readJwtKey(login.keyFile);
  if (!key)
    return key.error();
  return tallowmarsh::LoginMethod(
      tallowmarsh::JwtBearerLogin{std::move(login.consumerKey), std::move(login.user),
                                  std::move(key).value(), optionalEnv("SALESFORCE_JWT_AUDIENCE")});
}

/// MAX_QUANTITY_DROP; unset or empty means no guard.
Result<std::optional<int>> readMaxQuantityDrop() {
  // Because the empty case returns here, the default 0 passed below is never used. "25" gives 25;
  // "0" and "101" are errors.
  if (optionalEnv("MAX_QUANTITY_DROP").empty())
    return std::optional<int>();
  const Result<int> percent = parseWholeNumber("MAX_QUANTITY_DROP", 0, 1, 100);
  if (!percent)
    return percent.error();
  return std::optional<int>(*percent);
}

/// A file the run leaves for monitoring; unset or empty: none. Its folder must exist and
/// take new files, so that a wrong path shows before the run rather than after it.
Result<std::string> readOutputPath(const std::string& keyName) {
  std::string path = optionalEnv(keyName.c_str());
  // An empty path skips the folder check and means no file.
  if (path.empty())
    return path;
  if (const Result<void> usable = platform::checkOutputPath(path); !usable)
    return invalid("La variable d'environnement '" + keyName +
                   "' désigne un fichier impossible à écrire : " + usable.error().message());
  return path;
}

// The value of a variable, set even when empty; nullopt when unset.
std::optional<std::string> setValue(const char* name) {
  const char* value = std::getenv(name);
  // no_proxy="" is set and so differs from an unset variable; this overload keeps that difference.
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The lower-case name first, as libcurl reads them.
std::optional<std::string> setValue(const char* lower, const char* upper) {
  std::optional<std::string> value = setValue(lower);
  // The lower-case name wins whenever it is set, even empty, over the upper-case one.
  return value ? value : setValue(upper);
}

platform::ProxySettings proxyOfEnvironment() {
  // libcurl ignores HTTP_PROXY: in a CGI environment a request header could set it.
  return {setValue("https_proxy", "HTTPS_PROXY"), setValue("http_proxy"),
          setValue("all_proxy", "ALL_PROXY"), setValue("no_proxy", "NO_PROXY")};
}

/// TEAMS_FORMAT; unset or empty means auto.
Result<notifs::TeamsFormat> readTeamsFormat() {
  // With a non-empty default, parseEnv never returns an error here, so value() always has a
  // string.
  const std::optional<notifs::TeamsFormat> format =
      notifs::parseTeamsFormat(parseEnv("TEAMS_FORMAT", kDefaultTeamsFormat).value());
  if (!format)
    return invalid(
        "La variable d'environnement 'TEAMS_FORMAT' doit valoir auto, workflows ou connector");
  return *format;
}

} // namespace

// Traces: "08" gives 8, while "+5" and "-1" fail the digit test. "99999999999" is all digits, but
// from_chars reports result_out_of_range. An unset variable returns defaultValue without checking
// it against the bounds.
Result<int> parseWholeNumber(const std::string& keyName, int defaultValue, int least, int most) {
  const char* value = std::getenv(keyName.c_str());
  if (value == nullptr || *value == '\0')
    return defaultValue;
  const std::string_view text(value);
  int number = 0;
  // The digit test is needed because from_chars stops at the first non-digit without error and end
  // is never checked: "12abc" would otherwise give 12.
  const bool allDigits =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (allDigits && problem == std::errc() && number >= least && number <= most)
    return number;
  // When most is INT_MAX the message gives only the lower bound, for example HTTP_TIMEOUT "d'au
  // moins 1".
  const std::string range = most == std::numeric_limits<int>::max()
                                ? "d'au moins " + std::to_string(least)
                                : "de " + std::to_string(least) + " à " + std::to_string(most);
  return platform::Error(platform::ErrorKind::Invalid, "La variable d'environnement '" + keyName +
                                                           "' doit être un nombre entier " + range);
}

Result<Settings> startUp() {
  // Runs first so that messages from the level and .env steps already carry journal priorities.
  usePrioritiesOnJournal(optionalEnv("JOURNAL_STREAM"));
  if (Result<void> level = applyLogLevel(); !level)
    return level.error();
  if (Result<void> access = checkSecretFileAccess(".env", "Le fichier '.env'"); !access)
    return access.error();
  // Any other load failure is logged and the run goes on with the process environment alone.
  if (const Result<void> loaded = platform::loadEnvFile(".env"); !loaded) {
    // A value grown beyond its bound is a fault to fix, not a file to do without.
    if (loaded.error().kind() == platform::ErrorKind::TooLarge)
      return loaded.error();
    platform::logMessage(platform::Level::Info, "No .env file to load");
  }

  Settings settings;
  if (Result<void> read =
          readAll({{"SOPHOS_ID", "", &settings.sophosId},
                   {"SOPHOS_SECRET", "", &settings.sophosSecret},
                   {"SALESFORCE_URL", kDefaultSalesforceUrl, &settings.salesforceUrl},
                   {"SALESFORCE_API_VERSION", kDefaultApiVersion, &settings.salesforceApiVersion}});
      !read)
    return read.error();
  // The address is checked before any login variable is read, so an http address is reported
  // before login problems.
  if (Result<void> secure = requireHttps("SALESFORCE_URL", settings.salesforceUrl); !secure)
    return secure.error();
  Result<LoginVariables> login = readLoginVariables(settings);
  if (!login)
    return login.error();
  if (Result<void> read = readAll({{"SALESFORCE_DEFAULT_ACCOUNT_ID", kDefaultAccountId,
                                    &settings.salesforceDefaultAccountId},
                                   {"TEAMS_URL", "", &settings.teamsUrl}});
      !read)
    return read.error();
  if (Result<void> secure = requireHttps("TEAMS_URL", settings.teamsUrl); !secure)
    return secure.error();

  // Must run before loginMethod, which consumes login. The empty consumer key tells
  // checkApiVersion that the password login is in use.
  if (Result<void> version =
          checkApiVersion(settings.salesforceApiVersion, login->consumerKey.empty());
      !version)
    return version.error();
  Result<tallowmarsh::LoginMethod> method =
      loginMethod(std::move(login).value(), settings.salesforceUrl);
  if (!method)
    return method.error();
  settings.salesforceLogin = std::move(method).value();
  // The value is not repeated: a secret pasted on the wrong line must not reach the log.
  if (!isSalesforceId(settings.salesforceDefaultAccountId))
    return invalid("La variable d'environnement 'SALESFORCE_DEFAULT_ACCOUNT_ID' n'est pas "
                   "un identifiant Salesforce (15 ou 18 lettres et chiffres)");
  // The name enters the Account query: nothing but a field's API name may.
  settings.salesforceAccountField = optionalEnv("SALESFORCE_ACCOUNT_FIELD");
  if (!settings.salesforceAccountField.empty() && !isFieldApiName(settings.salesforceAccountField))
    return invalid("La variable d'environnement 'SALESFORCE_ACCOUNT_FIELD' doit être le nom "
                   "d'API d'un champ de Account : une lettre, puis des lettres, des chiffres et "
                   "des _ isolés, puis __c pour un champ personnalisé");
  Result<notifs::TeamsFormat> teamsFormat = readTeamsFormat();
  if (!teamsFormat)
    return teamsFormat.error();
  settings.teamsFormat = *teamsFormat;
  const Result<int> concurrency =
      parseWholeNumber("SOPHOS_CONCURRENCY", kDefaultSophosConcurrency, 1, kMaxSophosConcurrency);
  if (!concurrency)
    return concurrency.error();
  settings.sophosConcurrency = *concurrency;
  const Result<int> rateLimit =
      parseWholeNumber("SOPHOS_RATE_LIMIT", kDefaultSophosRateLimit, 0, kMaxSophosRateLimit);
  if (!rateLimit)
    return rateLimit.error();
  settings.sophosRateLimit = *rateLimit;
  const Result<int> batchSize = parseWholeNumber(
      "SALESFORCE_BATCH_SIZE", kDefaultSalesforceBatchSize, 1, kMaxSalesforceBatchSize);
  if (!batchSize)
    return batchSize.error();
  settings.salesforceBatchSize = *batchSize;
  const Result<int> timeout = parseWholeNumber("HTTP_TIMEOUT", kDefaultHttpTimeoutSeconds, 1);
  if (!timeout)
    return timeout.error();
  settings.httpTimeout = std::chrono::seconds(*timeout);
  const Result<int> retries =
      parseWholeNumber("HTTP_RETRIES", kDefaultHttpRetries, 0, kMaxHttpRetries);
  if (!retries)
    return retries.error();
  settings.httpRetries = *retries;
  const Result<std::optional<int>> maxDrop = readMaxQuantityDrop();
  if (!maxDrop)
    return maxDrop.error();
  settings.maxQuantityDrop = *maxDrop;
  // Each output path is checked in turn, and the first unusable one stops start-up.
  for (const auto& [keyName, path] : {std::pair{"SUMMARY_FILE", &settings.summaryFile},
                                      std::pair{"METRICS_FILE", &settings.metricsFile}}) {
    Result<std::string> output = readOutputPath(keyName);
    if (!output)
      return output.error();
    *path = std::move(output).value();
  }
  // Empty-but-set values are kept, so a setting given as empty is passed on as set rather than
  // dropped.
  settings.trustStore = {setValue("SSL_CERT_FILE"), setValue("SSL_CERT_DIR")};
  settings.proxy = proxyOfEnvironment();
  // Last, so that every secret read above, including the login's, is known to the log.
  hideSecretsInLog(settings);
  return settings;
}

} // namespace flb
