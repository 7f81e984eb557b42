// Start-up and the run skeleton, tried as a user would: the real program, run
// with a controlled environment in an empty directory.

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "sandbox/certs.hpp"
#include "support/key_files.hpp"
#include "support/process.hpp"

namespace {

using support::ProcessResult;

// Every variable of the password login, so a test changes or removes only the one it is about.
// Without a fault in start-up, a run with these settings reaches the login and fails there with
// exit status 1.
const std::map<std::string, std::string> allSettings = {
    {"SOPHOS_ID", "id"},
    {"SOPHOS_SECRET", "secret"},
    {"SALESFORCE_CLIENT_ID", "c"},
    {"SALESFORCE_USER", "u"},
    {"SALESFORCE_PWD", "p"},
    {"SALESFORCE_SECURITY_TOKEN", "t"},
    {"TEAMS_URL", "https://example.invalid/hook"},
    // Refused at once, should a test get as far as the network.
    {"SALESFORCE_URL", "https://127.0.0.1:9"},
    {"HTTP_RETRIES", "0"},
};

// Runs the program in a fresh empty directory, so the only .env it can find is the one written
// here. The file is made readable and writable by its owner alone, because wider modes draw a
// warning or a fatal line, as FilesHoldingSecretsMustBeTheOwnersAlone shows. TZ is added with
// emplace, so a caller that sets TZ keeps its own value.
ProcessResult runProgram(std::map<std::string, std::string> env, const std::string& dotEnv = "",
                         bool terminal = false) {
  const std::string dir = support::makeTempDirectory();
  if (!dotEnv.empty()) {
    std::ofstream(dir + "/.env") << dotEnv;
    std::filesystem::permissions(dir + "/.env", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
  }
  env.emplace("TZ", "UTC");
  return support::runProcess({{FLB_BINARY}, env, dir, terminal, {}});
}

// Same sixteen-character stamp as in the run outcome tests: year/month/day hours:minutes.
const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2})";

// With an empty environment the output is exactly two lines, and SOPHOS_ID is named because it is
// checked first; the other missing variables are not mentioned.
TEST(StartUp, NamesOnlyTheFirstMissingSetting) {
  const ProcessResult result = runProgram({});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      result.out,
      std::regex(R"(\[INFO\] )" + stamp + R"( No \.env file to load\n)" + R"(\[FTAL\] )" + stamp +
                 R"( La variable d'environnement 'SOPHOS_ID' n'est pas définie\n)")))
      << result.out;
  EXPECT_EQ(result.err, "");
}

// The variable is set, but to an empty string: start-up treats it as missing, and the .env line
// for it does not replace a variable the environment already holds.
TEST(StartUp, EmptyVariableCountsAsMissingAndTheFileCannotFillIt) {
  auto env = allSettings;
  env["SALESFORCE_USER"] = "";
  const ProcessResult result = runProgram(env, "SALESFORCE_USER=from-file\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("'SALESFORCE_USER' n'est pas définie"), std::string::npos)
      << result.out;
}

// The fatal line ends with "doit être un nombre entier d" plus `rule`, so "'au moins 1" completes
// it to "d'au moins 1" and "e 0 à 10" to "de 0 à 10". Leading spaces, signs, decimals, suffixes
// and values too large for the type are all refused.
TEST(StartUp, InvalidTimeOutOrRetriesStopsTheRunBeforeAnyRequest) {
  const struct {
    const char* variable;
    const char* value;
    const char* rule;
  } cases[] = {
      {"HTTP_TIMEOUT", "0", "'au moins 1"},   {"HTTP_TIMEOUT", "-5", "'au moins 1"},
      {"HTTP_TIMEOUT", "1.5", "'au moins 1"}, {"HTTP_TIMEOUT", "60s", "'au moins 1"},
      {"HTTP_TIMEOUT", " 60", "'au moins 1"}, {"HTTP_TIMEOUT", "99999999999", "'au moins 1"},
      {"HTTP_RETRIES", "-1", "e 0 à 10"},     {"HTTP_RETRIES", "three", "e 0 à 10"},
      {"HTTP_RETRIES", "+2", "e 0 à 10"},     {"HTTP_RETRIES", "11", "e 0 à 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    auto env = allSettings;
    env[c.variable] = c.value;
    const ProcessResult result = runProgram(env);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(std::regex_match(
        result.out, std::regex(R"(\[INFO\] )" + stamp + R"( No \.env file to load\n\[FTAL\] )" +
                               stamp + " La variable d'environnement '" + c.variable +
                               "' doit être un nombre entier d" + c.rule + "\n")))
        << result.out;
    EXPECT_EQ(result.err, "");
  }
}

// The file mixes a comment line, an export prefix, a colon as separator and a quoted value holding
// '#'. Only the loading is checked: the run still fails later at the login.
TEST(StartUp, EnvFileCompletesTheEnvironment) {
  auto env = allSettings;
  env.erase("TEAMS_URL");
  env.erase("SOPHOS_ID");
  const ProcessResult result =
      runProgram(env, "# settings\nexport SOPHOS_ID=abc\nTEAMS_URL: \"https://x.invalid/#hook\"\n");
  EXPECT_EQ(result.out.find("No .env file"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("n'est pas définie"), std::string::npos) << result.out;
}

// One line without a separator makes the whole file rejected, so the valid SOPHOS_ID line before
// it is not applied either, and the log reads as if no file existed.
TEST(StartUp, InvalidEnvFileIsIgnoredWhole) {
  auto env = allSettings;
  env.erase("SOPHOS_ID");
  const ProcessResult result = runProgram(env, "SOPHOS_ID=abc\nno separator here");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("No .env file to load"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("'SOPHOS_ID' n'est pas définie"), std::string::npos) << result.out;
}

TEST(StartUp, NumberSettingOutOfItsBoundsStopsTheRunBeforeAnyRequest) {
  struct Case {
    const char* variable;
    const char* value;
    // These fragments complete "nombre entier de ", as in "de 1 à 64".
    const char* bounds; // empty: a valid value
  };
  const Case cases[] = {
      {"SOPHOS_CONCURRENCY", "0", "1 à 64"},
      {"SOPHOS_CONCURRENCY", "65", "1 à 64"},
      {"SOPHOS_CONCURRENCY", "-1", "1 à 64"},
      {"SOPHOS_CONCURRENCY", "4x", "1 à 64"},
      {"SOPHOS_CONCURRENCY", " 4", "1 à 64"},
      {"SOPHOS_CONCURRENCY", "2.5", "1 à 64"},
      {"SOPHOS_CONCURRENCY", "99999999999999999999", "1 à 64"},
      {"SALESFORCE_BATCH_SIZE", "0", "1 à 200"},
      {"SALESFORCE_BATCH_SIZE", "201", "1 à 200"},
      {"SALESFORCE_BATCH_SIZE", "1e2", "1 à 200"},
      {"SOPHOS_RATE_LIMIT", "-1", "0 à 1000"},
      {"SOPHOS_RATE_LIMIT", "abc", "0 à 1000"},
      {"SOPHOS_RATE_LIMIT", "1001", "0 à 1000"},
      {"SOPHOS_RATE_LIMIT", "2.5", "0 à 1000"},
      {"SOPHOS_CONCURRENCY", "1", ""},
      {"SOPHOS_CONCURRENCY", "64", ""},
      {"SALESFORCE_BATCH_SIZE", "1", ""},
      {"SALESFORCE_BATCH_SIZE", "200", ""},
      {"SOPHOS_RATE_LIMIT", "0", ""},
      {"SOPHOS_RATE_LIMIT", "1000", ""},
  };
  // Every case exits with 1: a refused value at start-up, an accepted one at the login.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    auto env = allSettings;
    env[c.variable] = c.value;
    const ProcessResult result = runProgram(env);
    EXPECT_EQ(result.exitCode, 1);
    const std::string named = "La variable d'environnement '" + std::string(c.variable) +
                              "' doit être un nombre entier de " + c.bounds;
    // A valid value, including each bound itself, is never named in the output.
    if (*c.bounds == '\0') {
      EXPECT_EQ(result.out.find(c.variable), std::string::npos) << result.out;
      continue;
    }
    // Exactly the .env line and the fatal line: nothing else ran before start-up stopped.
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(\[INFO\] )" + stamp +
                                                        R"( No \.env file to load\n\[FTAL\] )" +
                                                        stamp + " " + named + "\n")))
        << result.out;
    EXPECT_EQ(result.err, "") << "no login was tried";
  }
}

TEST(StartUp, LogLevelIsReadBeforeTheEnvFile) {
  // LOG_LEVEL from the environment applies before the broken .env is read, so the info line about
  // the file is already filtered out and only the fatal line remains.
  const ProcessResult quiet = runProgram({{"LOG_LEVEL", "error"}}, "broken");
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_TRUE(std::regex_match(quiet.out, std::regex(R"(\[FTAL\] )" + stamp + " .*SOPHOS_ID.*\n")))
      << quiet.out;

  // LOG_LEVEL can also come from the .env file; the fatal line passes at error.
  const ProcessResult fromFile = runProgram({}, "LOG_LEVEL=error\n");
  EXPECT_NE(fromFile.out.find("[FTAL]"), std::string::npos) << fromFile.out;

  // At disable the program writes nothing at all but still exits with 1.
  const ProcessResult silent = runProgram({{"LOG_LEVEL", "disable"}});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.out, "");
}

// Each value lacks a proper https scheme or a host, and the fatal line must not echo the value, so
// a secret part of the address never reaches the log.
TEST(StartUp, AddressesThatCarryCredentialsMustBeHttps) {
  struct Case {
    const char* variable;
    std::string value;
  };
  const Case cases[] = {
      {"SALESFORCE_URL", "http://login.salesforce.com"},
      {"SALESFORCE_URL", "login.salesforce.com"},
      {"SALESFORCE_URL", "https:/login.salesforce.com"},
      {"TEAMS_URL", "http://acme.webhook.office.com/webhookb2/secret-path"},
      {"TEAMS_URL", "ftp://acme.webhook.office.com/secret-path"},
      {"TEAMS_URL", "https://:443/secret-path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto env = allSettings;
    env[c.variable] = c.value;
    const ProcessResult result = runProgram(env);
    EXPECT_EQ(result.exitCode, 1);
    // Nothing started: the fatal line follows the .env line at once.
    EXPECT_TRUE(std::regex_match(
        result.out, std::regex(R"(\[INFO\] )" + stamp + R"( No \.env file to load\n\[FTAL\] )" +
                               stamp + " La variable d'environnement '" + c.variable +
                               "' doit être une adresse https://\n")))
        << result.out;
    EXPECT_EQ(result.out.find("secret-path"), std::string::npos);
  }
  // The scheme is compared without regard to case: HTTPS passes this check.
  auto upperCase = allSettings;
  upperCase["TEAMS_URL"] = "HTTPS://example.invalid/hook";
  EXPECT_EQ(runProgram(upperCase).out.find("doit être une adresse"), std::string::npos);
}

// PAD holds 65000 characters, so seventeen references expand to 1,105,000 bytes, over the
// 1,048,576 of 1 MiB; sixteen would give 1,040,000 and stay under it.
TEST(StartUp, EnvValueExpandingBeyondOneMebibyteIsFatal) {
  std::string dotEnv = "SOPHOS_ID=id\nPAD=" + std::string(65000, 'x') + "\nSOPHOS_SECRET=";
  for (int i = 0; i < 17; ++i)
    dotEnv += "$PAD";
  auto env = allSettings;
  env.erase("SOPHOS_ID");
  env.erase("SOPHOS_SECRET");
  const ProcessResult result = runProgram(env, dotEnv + "\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(std::regex_match(result.out,
                               std::regex(R"(\[FTAL\] )" + stamp +
                                          " La valeur de 'SOPHOS_SECRET' dépasse 1 Mio une fois "
                                          "ses références remplacées\n")))
      << result.out;
}

// Each key file is made owner-only, so the mode check passes and only the file's content decides
// the case.
TEST(StartUp, SalesforceLoginSettingsChooseTheLoginOrNameTheProblem) {
  const std::string keys = support::makeTempDirectory();
  const sandbox::KeyPair pair = sandbox::selfSignedRsaCertificate("flb");
  std::ofstream(keys + "/rsa.pem") << pair.privateKeyPem;
  std::ofstream(keys + "/certificate.pem") << pair.certificatePem;
  std::ofstream(keys + "/pkcs1.pem") << support::rsaPkcs1Pem(pair.privateKeyPem);
  std::ofstream(keys + "/encrypted.pem") << support::encryptedPem(pair.privateKeyPem);
  for (const char* file : {"rsa.pem", "certificate.pem", "pkcs1.pem", "encrypted.pem"})
    std::filesystem::permissions(keys + "/" + file, std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);

  // Only the variables of each case; the password login's are left out.
  const auto oauth = [](std::map<std::string, std::string> login) {
    // SALESFORCE_URL is kept so the client-credentials cases have an https address; the
    // password-login variables are absent.
    std::map<std::string, std::string> env = {{"SOPHOS_ID", "id"},
                                              {"SOPHOS_SECRET", "secret"},
                                              {"TEAMS_URL", "https://example.invalid/hook"},
                                              {"SALESFORCE_URL", "https://127.0.0.1:9"}};
    for (auto& [name, value] : login)
      env[name] = value;
    return env;
  };
  // Takes its map by value and returns a copy without `name`, so the shared maps stay whole.
  const auto without = [](std::map<std::string, std::string> env, const std::string& name) {
    env.erase(name);
    return env;
  };
  const std::map<std::string, std::string> clientCredentials = {
      {"SALESFORCE_CONSUMER_KEY", "3MVG9key"}, {"SALESFORCE_CONSUMER_SECRET", "app-secret"}};
  const std::map<std::string, std::string> jwt = {{"SALESFORCE_CONSUMER_KEY", "3MVG9key"},
                                                  {"SALESFORCE_JWT_KEY_FILE", keys + "/rsa.pem"},
                                                  {"SALESFORCE_USER", "sync@example.com"}};
  // The JWT settings with the key file pointed at another file in `keys`.
  const auto jwtWithKey = [&](const std::string& file) {
    auto env = oauth(jwt);
    env["SALESFORCE_JWT_KEY_FILE"] = keys + "/" + file;
    return env;
  };
  const std::string noRsaKey = "' de la variable d'environnement 'SALESFORCE_JWT_KEY_FILE' ne "
                               "contient pas de clé privée RSA non chiffrée";
  const std::string myDomainNeeded =
      "La variable d'environnement 'SALESFORCE_URL' doit donner l'adresse My Domain de l'org "
      "(https://<domaine>.my.salesforce.com) pour le flux client credentials";
  const std::string secretOrKeyFile =
      "La variable d'environnement 'SALESFORCE_CONSUMER_SECRET' ou 'SALESFORCE_JWT_KEY_FILE' "
      "doit accompagner 'SALESFORCE_CONSUMER_KEY'";

  // Cases are run in order and each expects only one of `fatal` and `loginFor`. They also fix the
  // order of the checks: the SOPHOS variables before the login variables, the login before
  // TEAMS_URL, and a missing variable before a badly formed one.
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string fatal;    ///< the one fatal line of start-up
    // Password login names the user 'u', client credentials the address, JWT the user.
    std::string loginFor; ///< else: start-up passed and the login for this name was tried
  } cases[] = {
      {"password login", allSettings, "", "u"},
      {"password login without password", without(allSettings, "SALESFORCE_PWD"),
       "La variable d'environnement 'SALESFORCE_PWD' n'est pas définie", ""},
      {"client credentials", oauth(clientCredentials), "", "https://127.0.0.1:9"},
      {"client credentials on the default login server",
       without(oauth(clientCredentials), "SALESFORCE_URL"), myDomainNeeded, ""},
      {"client credentials on test.salesforce.com",
       [&] {
         auto env = oauth(clientCredentials);
         env["SALESFORCE_URL"] = "https://Test.Salesforce.com/";
         return env;
       }(),
       myDomainNeeded, ""},
      {"consumer key alone", oauth({{"SALESFORCE_CONSUMER_KEY", "3MVG9key"}}), secretOrKeyFile, ""},
      {"consumer secret and key file",
       oauth({{"SALESFORCE_CONSUMER_KEY", "3MVG9key"},
              {"SALESFORCE_CONSUMER_SECRET", "app-secret"},
              {"SALESFORCE_JWT_KEY_FILE", keys + "/rsa.pem"}}),
       "Les variables d'environnement 'SALESFORCE_CONSUMER_SECRET' et 'SALESFORCE_JWT_KEY_FILE' "
       "s'excluent : une seule connexion à Salesforce",
       ""},
      {"consumer secret without consumer key",
       [&] {
         auto env = allSettings;
         env["SALESFORCE_CONSUMER_SECRET"] = "app-secret";
         return env;
       }(),
       "La variable d'environnement 'SALESFORCE_CONSUMER_KEY' n'est pas définie", ""},
      {"JWT bearer", oauth(jwt), "", "sync@example.com"},
      {"JWT bearer with a PKCS#1 key", jwtWithKey("pkcs1.pem"), "", "sync@example.com"},
      {"JWT bearer without user", without(oauth(jwt), "SALESFORCE_USER"),
       "La variable d'environnement 'SALESFORCE_USER' n'est pas définie", ""},
      {"JWT key file missing", jwtWithKey("absent.pem"),
       "Le fichier '" + keys +
           "/absent.pem' de la variable d'environnement 'SALESFORCE_JWT_KEY_FILE' ne peut pas "
           "être lu",
       ""},
      {"JWT key file holding a certificate", jwtWithKey("certificate.pem"),
       "Le fichier '" + keys + "/certificate.pem" + noRsaKey, ""},
      {"JWT key file holding an encrypted key", jwtWithKey("encrypted.pem"),
       "Le fichier '" + keys + "/encrypted.pem" + noRsaKey, ""},
      {"Sophos settings come first",
       without(oauth({{"SALESFORCE_CONSUMER_KEY", "k"}}), "SOPHOS_ID"),
       "La variable d'environnement 'SOPHOS_ID' n'est pas définie", ""},
      {"the login comes before TEAMS_URL",
       without(oauth({{"SALESFORCE_CONSUMER_KEY", "k"}}), "TEAMS_URL"), secretOrKeyFile, ""},
      {"a missing variable before a wrong form",
       without(without(oauth(clientCredentials), "SALESFORCE_URL"), "TEAMS_URL"),
       "La variable d'environnement 'TEAMS_URL' n'est pas définie", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = runProgram(c.env);
    EXPECT_EQ(result.exitCode, 1);
    if (!c.fatal.empty()) {
      // 24 skips "[FTAL] " (7 characters), the stamp (16) and the space after it (1), leaving the
      // message text.
      EXPECT_EQ(result.out.substr(result.out.find("[FTAL]") + 24), c.fatal + "\n") << result.out;
      // Exactly two lines: the .env line and the fatal line.
      EXPECT_TRUE(
          std::regex_match(result.out, std::regex(R"(\[INFO\] [^\n]* No \.env file to load\n)"
                                                  R"(\[FTAL\] [^\n]*\n)")))
          << result.out;
      EXPECT_EQ(result.err, "") << "no request before the settings are complete";
    } else {
      // The login is reached and refused by the closed port; the error names the account or
      // address of the flow that was chosen.
      EXPECT_NE(result.out.find("Erreur à l'authentification pour '" + c.loginFor + "'\n"),
                std::string::npos)
          << result.out << result.err;
    }
  }
}

// Accepted values have 15 or 18 ASCII letters and digits; 14 or 16, punctuation, a space or a
// non-ASCII letter are refused.
TEST(StartUp, DefaultAccountMustBeASalesforceId) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"15 characters", "0012p00002MLt0V", true},
      {"18 characters", "001000000000042AAA", true},
      {"14 characters", "0012p00002MLt0", false},
      {"16 characters", "0012p00002MLt0VA", false},
      {"punctuation", "0012p00002MLt0-AAT", false},
      {"a space", "0012p00002MLt0 AAT", false},
      {"a letter outside ASCII", "0012p00002MLt0VAé", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = allSettings;
    env["SALESFORCE_DEFAULT_ACCOUNT_ID"] = c.value;
    const ProcessResult result = runProgram(env);
    EXPECT_EQ(result.exitCode, 1);
    const std::regex refused(R"(\[INFO\] )" + stamp + R"( No \.env file to load\n)" +
                             R"(\[FTAL\] )" + stamp +
                             R"( La variable d'environnement 'SALESFORCE_DEFAULT_ACCOUNT_ID' )"
                             R"(n'est pas un identifiant Salesforce \(15 ou 18 lettres et )"
                             R"(chiffres\)\n)");
    // An accepted value gets as far as the login, which the closed port refuses.
    EXPECT_EQ(std::regex_match(result.out, refused), !c.accepted) << result.out;
    // The value is never echoed, accepted or not.
    EXPECT_EQ(result.out.find(c.value), std::string::npos) << result.out;
  }
}

// A name is a letter, then letters, digits and single underscores, with a __c suffix for a custom
// field; 40 characters before __c pass, 41 do not. Quotes and spaces that could reach a query are
// refused with the rest.
TEST(StartUp, AccountFieldMustBeAFieldApiName) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"a custom field", "Sophos_Tenant_ID__c", true},
      {"a standard field", "AccountNumber", true},
      {"40 characters before __c", "A123456789012345678901234567890123456789__c", true},
      {"41 characters before __c", "A1234567890123456789012345678901234567890__c", false},
      {"SOQL after a space", "Sophos Tenant; DELETE", false},
      {"a quote", "Name' OR Name != '", false},
      {"a double underscore", "Sophos__Tenant__c", false},
      {"an underscore before __c", "Sophos_Tenant___c", false},
      {"a managed package's prefix", "ns__Tenant__c", false},
      {"a leading digit", "1Tenant__c", false},
      {"a leading underscore", "_Tenant__c", false},
      {"an underscore in a standard name", "Account_Number", false},
      {"a letter outside ASCII", "Société__c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = allSettings;
    env["SALESFORCE_ACCOUNT_FIELD"] = c.value;
    const ProcessResult result = runProgram(env);
    EXPECT_EQ(result.exitCode, 1);
    const std::regex refused(R"(\[INFO\] )" + stamp + R"( No \.env file to load\n)" +
                             R"(\[FTAL\] )" + stamp +
                             R"( La variable d'environnement 'SALESFORCE_ACCOUNT_FIELD' doit )"
                             R"(être le nom d'API d'un champ de Account : une lettre, puis des )"
                             R"(lettres, des chiffres et des _ isolés, puis __c pour un champ )"
                             R"(personnalisé\n)");
    // An accepted value gets as far as the login, which the closed port refuses.
    EXPECT_EQ(std::regex_match(result.out, refused), !c.accepted) << result.out;
    // The refused value is not written, so nothing taken from it reaches the log.
    EXPECT_EQ(result.out.find(c.value), std::string::npos) << result.out;
  }
}

TEST(StartUp, UnknownLogLevelIsTheOneFatalLineWhateverTheLevel) {
  // A trailing space or a different case makes a name unknown.
  for (const char* level : {"verbose", "info ", "INFOS"}) {
    SCOPED_TRACE(level);
    auto env = allSettings;
    env["LOG_LEVEL"] = level;
    // A valid .env is given, yet no line about it appears: the unknown level stops start-up before
    // the file is read.
    const ProcessResult result = runProgram(env, "SOPHOS_ID=x\n");
    EXPECT_EQ(result.exitCode, 1);
    // std::min keeps substr from throwing when the output is shorter than the 24-character prefix
    // of tag, stamp and space.
    EXPECT_EQ(result.out.substr(std::min(result.out.size(), std::size_t{24})),
              "La variable d'environnement 'LOG_LEVEL' vaut '" + std::string(level) +
                  "' : elle doit valoir disable, fatal, error, warn, info ou debug\n")
        << result.out;
    // The fatal line is written whatever level was asked for, and it is the first and only line.
    EXPECT_TRUE(result.out.starts_with("[FTAL] ")) << result.out;
    EXPECT_EQ(result.err, "") << "no login was tried";
  }
}

// Versions run from 31.0 to 99.0 with one digit after the point, an optional leading v, and no
// leading zero or space. 65.0 and later are refused only for the password login; the
// client-credentials flow accepts them.
TEST(StartUp, ApiVersionMustBeAVersionThatTheLoginServes) {
  const std::string form = "La variable d'environnement 'SALESFORCE_API_VERSION' doit être une "
                           "version de 31.0 à 99.0 (par exemple 51.0)";
  const std::string soapGone =
      "La variable d'environnement 'SALESFORCE_API_VERSION' vaut 65.0 : Salesforce a retiré la "
      "connexion SOAP par mot de passe à partir de la version 65.0 ; passez à OAuth "
      "(SALESFORCE_CONSUMER_KEY avec SALESFORCE_CONSUMER_SECRET ou SALESFORCE_JWT_KEY_FILE) ou "
      "choisissez une version antérieure";
  auto clientCredentials = allSettings;
  clientCredentials["SALESFORCE_CONSUMER_KEY"] = "3MVG9key";
  clientCredentials["SALESFORCE_CONSUMER_SECRET"] = "app-secret";
  const struct {
    const char* value;
    bool passwordLogin;
    std::string fatal; ///< empty: accepted, the login is tried
  } cases[] = {
      {"abc", true, form},      {"30.0", true, form},   {"100.0", true, form},
      {"51", true, form},       {"51.1", true, form},   {"051.0", true, form},
      {"51.0 ", true, form},    {"vv51.0", true, form}, {"30.0", false, form},
      {"65.0", true, soapGone}, {"v99.0", false, ""},   {"31.0", true, ""},
      {"v64.0", true, ""},      {"65.0", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.passwordLogin ? " password" : " client credentials"));
    auto env = c.passwordLogin ? allSettings : clientCredentials;
    env["SALESFORCE_API_VERSION"] = c.value;
    const ProcessResult result = runProgram(env);
    EXPECT_EQ(result.exitCode, 1);
    if (c.fatal.empty()) {
      EXPECT_EQ(result.out.find("SALESFORCE_API_VERSION"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("Erreur à l'authentification"), std::string::npos) << result.out;
      continue;
    }
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(\[INFO\] [^\n]* No \.env file to load\n)"
                                                        R"(\[FTAL\] [^\n]*\n)")))
        << result.out;
    EXPECT_EQ(result.out.substr(result.out.find("[FTAL]") + 24), c.fatal + "\n") << result.out;
    EXPECT_EQ(result.err, "") << "no login was tried";
  }
}

// A mode that lets group or others write (0666, 0620, 0660) is fatal; one that lets others read
// (0644, 0604) gives one warning; group read alone (0640) and owner-only modes pass.
TEST(StartUp, FilesHoldingSecretsMustBeTheOwnersAlone) {
  using std::filesystem::perms;
  const std::string keys = support::makeTempDirectory();
  std::ofstream(keys + "/rsa.pem") << sandbox::selfSignedRsaCertificate("flb").privateKeyPem;
  auto jwt = allSettings;
  jwt["SALESFORCE_CONSUMER_KEY"] = "3MVG9key";
  jwt["SALESFORCE_JWT_KEY_FILE"] = keys + "/rsa.pem";
  const std::string keyFile =
      "Le fichier '" + keys + "/rsa.pem' de la variable d'environnement 'SALESFORCE_JWT_KEY_FILE'";
  const struct {
    const char* name;
    bool keyFile; ///< else .env
    perms mode;
    std::string fatal;   ///< the one fatal line of start-up, else the login is tried
    std::string warning; ///< the one warning line, if any
  } cases[] = {
      {".env 666", false, perms(0666),
       "Le fichier '.env' peut être modifié par d'autres comptes que son propriétaire : chmod "
       "600 '.env'",
       ""},
      {".env 620", false, perms(0620),
       "Le fichier '.env' peut être modifié par d'autres comptes que son propriétaire : chmod "
       "600 '.env'",
       ""},
      {".env 644", false, perms(0644), "",
       "Le fichier '.env' est lisible par tous les comptes : chmod 600 '.env'"},
      {".env 640", false, perms(0640), "", ""},
      {".env 600", false, perms(0600), "", ""},
      {"key file 660", true, perms(0660),
       keyFile + " peut être modifié par d'autres comptes que son propriétaire : chmod 600 '" +
           keys + "/rsa.pem'",
       ""},
      {"key file 604", true, perms(0604), "",
       keyFile + " est lisible par tous les comptes : chmod 600 '" + keys + "/rsa.pem'"},
      {"key file 400", true, perms(0400), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = support::makeTempDirectory();
    // A valid line, so only the file's mode can stop start-up.
    std::ofstream(dir + "/.env") << "HTTP_TIMEOUT=5\n";
    std::filesystem::permissions(c.keyFile ? keys + "/rsa.pem" : dir + "/.env", c.mode);
    auto env = c.keyFile ? jwt : allSettings;
    env.emplace("TZ", "UTC");
    if (c.keyFile)
      std::filesystem::permissions(dir + "/.env", perms(0600));
    // The process is started directly because runProgram would force the .env back to 0600.
    const ProcessResult result = support::runProcess({{FLB_BINARY}, env, dir, false, {}});
    EXPECT_EQ(result.exitCode, 1);
    const std::regex warning(R"(\[WARN\] [^\n]*\n)");
    // Counts the warning lines by walking every match of the pattern over the output.
    const auto warnings =
        std::distance(std::sregex_iterator(result.out.begin(), result.out.end(), warning), {});
    EXPECT_EQ(warnings, c.warning.empty() ? 0 : 1) << result.out;
    if (!c.warning.empty()) {
      // 24 skips "[WARN] " (7 characters), the stamp (16) and a space (1); the length includes the
      // newline.
      EXPECT_EQ(result.out.substr(result.out.find("[WARN] ") + 24, c.warning.size() + 1),
                c.warning + "\n")
          << result.out;
    }
    if (c.fatal.empty()) {
      EXPECT_NE(result.out.find("Erreur à l'authentification"), std::string::npos) << result.out;
      continue;
    }
    EXPECT_EQ(result.out.substr(result.out.find("[FTAL]") + 24), c.fatal + "\n") << result.out;
    // A refused mode stops start-up before any info line is written.
    EXPECT_EQ(result.out.find("[INFO]"), std::string::npos) << "not even read:\n" << result.out;
    EXPECT_EQ(result.err, "") << "no login was tried";
  }
}

/// Runs the program with JOURNAL_STREAM naming the stream of `fd` (1 or 2), as systemd
/// does for the stream it connects, or naming nothing when `fd` is 0.
ProcessResult runWithJournalStream(int fd) {
  auto env = allSettings;
  env.emplace("TZ", "UTC");
  // For 1 or 2, the script duplicates that stream to descriptor 3, reads its device and inode with
  // stat, exports them as JOURNAL_STREAM, closes 3 and replaces itself with the program, which sh
  // -c receives as $0. For 0, the value 0:0 matches no stream.
  const std::string script =
      fd == 0 ? "JOURNAL_STREAM=0:0 exec \"$0\""
              : "exec 3>&" + std::to_string(fd) +
                    "; JOURNAL_STREAM=$(/usr/bin/stat -L -c %d:%i /proc/self/fd/3); "
                    "export JOURNAL_STREAM; exec 3>&-; exec \"$0\"";
  return support::runProcess(
      {{"/bin/sh", "-c", script, FLB_BINARY}, env, support::makeTempDirectory(), false, {}});
}

// Priorities follow syslog: 6 for info, 5 for notice, 2 for the fatal line. Only the stream whose
// device and inode JOURNAL_STREAM names gets these prefixes; the other stream stays plain.
TEST(Journal, LinesStartWithTheirPriorityOnlyOnTheStreamThatSystemdConnected) {
  // The login to the closed port fails: an info line, a plain line, the fatal line.
  const ProcessResult toStdout = runWithJournalStream(1);
  EXPECT_EQ(toStdout.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      toStdout.out, std::regex(R"(<6>\[INFO\] [^\n]* No \.env file to load\n)"
                               R"(<6>\[INFO\] [^\n]* Nouvelle execution pour fleetledgerbridge\n)"
                               R"(<2>\[FTAL\] [^\n]* Erreur à l'authentification pour 'u'\n)")))
      << toStdout.out;
  // stderr still carries output, just without any priority prefix.
  EXPECT_FALSE(toStdout.err.empty());
  EXPECT_EQ(toStdout.err.find('<'), std::string::npos) << toStdout.err;

  const ProcessResult toStderr = runWithJournalStream(2);
  // On stderr every line carries priority 5 and starts straight with the date, without a tag.
  EXPECT_TRUE(std::regex_match(toStderr.err, std::regex(R"((<5>\d{4}/[^\n]*\n)+)")))
      << toStderr.err;
  EXPECT_EQ(toStderr.out.find('<'), std::string::npos) << toStderr.out;

  // When no stream matches, neither stream gets a prefix.
  const ProcessResult elsewhere = runWithJournalStream(0);
  EXPECT_NE(elsewhere.out.find("[FTAL]"), std::string::npos) << elsewhere.out;
  EXPECT_EQ((elsewhere.out + elsewhere.err).find('<'), std::string::npos)
      << elsewhere.out << elsewhere.err;
}

TEST(Terminal, TagsAreColouredOnlyOnATerminal) {
  // Runs on a terminal: the tags are wrapped in ANSI colours, cyan for info and a red background
  // for fatal, each ended by a reset.
  const ProcessResult result = runProgram({}, "", /*terminal=*/true);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("\x1b[36m[INFO]\x1b[0m "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\x1b[41m[FTAL]\x1b[0m "), std::string::npos) << result.out;
}

} // namespace
