#include "startup.hpp"

#include <cstdlib>

#include "platform/env_file.hpp"
#include "platform/rsa_signature.hpp"
#include "platform/run_log.hpp"

namespace flb {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

namespace {

struct Entry {
  const char* name;
  std::string_view defaultValue;
  std::string* value;
};

// Reads the entries in their order: the first one missing is the one named.
Result<void> readAll(std::initializer_list<Entry> entries) {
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
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

Error invalid(std::string message) {
  return Error(ErrorKind::Invalid, std::move(message));
}

Result<platform::RsaPrivateKey> readJwtKey(const std::string& path) {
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

Result<tallowmarsh::LoginMethod> readPasswordLogin(Settings& settings) {
  tallowmarsh::PasswordLogin login;
  if (Result<void> read = readAll({{"SALESFORCE_CLIENT_ID", "", &settings.salesforceClientId},
                                   {"SALESFORCE_USER", "", &login.username},
                                   {"SALESFORCE_PWD", "", &login.password},
                                   {"SALESFORCE_SECURITY_TOKEN", "", &login.securityToken}});
      !read)
    return read.error();
  return tallowmarsh::LoginMethod(std::move(login));
}

Result<tallowmarsh::LoginMethod> readJwtBearerLogin(std::string consumerKey,
                                                    const std::string& keyFile) {
  std::string username;
  if (Result<void> read = readAll({{"SALESFORCE_USER", "", &username}}); !read)
    return read.error();
  Result<platform::RsaPrivateKey> key = readJwtKey(keyFile);
  if (!key)
    return key.error();
  return tallowmarsh::LoginMethod(
      tallowmarsh::JwtBearerLogin{std::move(consumerKey), std::move(username),
                                  std::move(key).value(), optionalEnv("SALESFORCE_JWT_AUDIENCE")});
}

// The login that the consumer key, the consumer secret and the key file choose.
Result<tallowmarsh::LoginMethod> readSalesforceLogin(Settings& settings) {
  std::string consumerKey = optionalEnv("SALESFORCE_CONSUMER_KEY");
  std::string consumerSecret = optionalEnv("SALESFORCE_CONSUMER_SECRET");
  const std::string keyFile = optionalEnv("SALESFORCE_JWT_KEY_FILE");
  if (consumerKey.empty()) {
    if (!consumerSecret.empty() || !keyFile.empty())
      return parseEnv("SALESFORCE_CONSUMER_KEY", "").error();
    return readPasswordLogin(settings);
  }
  if (consumerSecret.empty() && keyFile.empty())
    return invalid("La variable d'environnement 'SALESFORCE_CONSUMER_SECRET' ou "
                   "'SALESFORCE_JWT_KEY_FILE' doit accompagner 'SALESFORCE_CONSUMER_KEY'");
  if (!consumerSecret.empty() && !keyFile.empty())
    return invalid("Les variables d'environnement 'SALESFORCE_CONSUMER_SECRET' et "
                   "'SALESFORCE_JWT_KEY_FILE' s'excluent : une seule connexion à Salesforce");
  if (!keyFile.empty())
    return readJwtBearerLogin(std::move(consumerKey), keyFile);
  if (tallowmarsh::isSharedLoginServer(settings.salesforceUrl))
    return invalid("La variable d'environnement 'SALESFORCE_URL' doit donner l'adresse My Domain "
                   "de l'org (https://<domaine>.my.salesforce.com) pour le flux client "
                   "credentials");
  return tallowmarsh::LoginMethod(
      tallowmarsh::ClientCredentialsLogin{std::move(consumerKey), std::move(consumerSecret)});
}

} // namespace

Result<std::string> parseEnv(const std::string& keyName, std::string_view defaultValue) {
  const char* value = std::getenv(keyName.c_str());
  if (value != nullptr && *value != '\0')
    return std::string(value);
  if (!defaultValue.empty())
    return std::string(defaultValue);
  return Error(ErrorKind::Invalid,
               "La variable d'environnement '" + keyName + "' n'est pas définie");
}

Result<Settings> startUp() {
  platform::setLogLevel(parseEnv("LOG_LEVEL", kDefaultLogLevel).value());
  if (!platform::loadEnvFile(".env"))
    platform::logMessage(platform::Level::Info, "No .env file to load");

  Settings settings;
  if (Result<void> read =
          readAll({{"SOPHOS_ID", "", &settings.sophosId},
                   {"SOPHOS_SECRET", "", &settings.sophosSecret},
                   {"SALESFORCE_URL", kDefaultSalesforceUrl, &settings.salesforceUrl},
                   {"SALESFORCE_API_VERSION", kDefaultApiVersion, &settings.salesforceApiVersion}});
      !read)
    return read.error();
  Result<tallowmarsh::LoginMethod> login = readSalesforceLogin(settings);
  if (!login)
    return login.error();
  settings.salesforceLogin = std::move(login).value();
  if (Result<void> read = readAll({{"TEAMS_URL", "", &settings.teamsUrl}}); !read)
    return read.error();
  return settings;
}

} // namespace flb
