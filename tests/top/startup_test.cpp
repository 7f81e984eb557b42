// Start-up and the run skeleton, tried as a user would: the real program, run
// with a controlled environment in an empty directory.

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "sandbox/certs.hpp"
#include "support/key_files.hpp"
#include "support/process.hpp"

namespace {

using support::ProcessResult;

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

ProcessResult runProgram(std::map<std::string, std::string> env, const std::string& dotEnv = "",
                         bool terminal = false) {
  const std::string dir = support::makeTempDirectory();
  if (!dotEnv.empty())
    std::ofstream(dir + "/.env") << dotEnv;
  env.emplace("TZ", "UTC");
  return support::runProcess({{FLB_BINARY}, env, dir, terminal, {}});
}

const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2})";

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

TEST(StartUp, EmptyVariableCountsAsMissingAndTheFileCannotFillIt) {
  auto env = allSettings;
  env["SALESFORCE_USER"] = "";
  const ProcessResult result = runProgram(env, "SALESFORCE_USER=from-file\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("'SALESFORCE_USER' n'est pas définie"), std::string::npos)
      << result.out;
}

TEST(StartUp, InvalidTimeOutOrRetriesStopsTheRunBeforeAnyRequest) {
  const struct {
    const char* variable;
    const char* value;
    const char* rule;
  } cases[] = {
      {"HTTP_TIMEOUT", "0", "au moins 1"},   {"HTTP_TIMEOUT", "-5", "au moins 1"},
      {"HTTP_TIMEOUT", "1.5", "au moins 1"}, {"HTTP_TIMEOUT", "60s", "au moins 1"},
      {"HTTP_TIMEOUT", " 60", "au moins 1"}, {"HTTP_TIMEOUT", "99999999999", "au moins 1"},
      {"HTTP_RETRIES", "-1", "au moins 0"},  {"HTTP_RETRIES", "three", "au moins 0"},
      {"HTTP_RETRIES", "+2", "au moins 0"},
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
                               "' doit être un nombre entier d'" + c.rule + "\n")))
        << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST(StartUp, EnvFileCompletesTheEnvironment) {
  auto env = allSettings;
  env.erase("TEAMS_URL");
  env.erase("SOPHOS_ID");
  const ProcessResult result =
      runProgram(env, "# settings\nexport SOPHOS_ID=abc\nTEAMS_URL: \"https://x.invalid/#hook\"\n");
  EXPECT_EQ(result.out.find("No .env file"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("n'est pas définie"), std::string::npos) << result.out;
}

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
      {"SOPHOS_CONCURRENCY", "1", ""},
      {"SOPHOS_CONCURRENCY", "64", ""},
      {"SALESFORCE_BATCH_SIZE", "1", ""},
      {"SALESFORCE_BATCH_SIZE", "200", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    auto env = allSettings;
    env[c.variable] = c.value;
    const ProcessResult result = runProgram(env);
    EXPECT_EQ(result.exitCode, 1);
    const std::string named = "La variable d'environnement '" + std::string(c.variable) +
                              "' doit être un nombre entier de " + c.bounds;
    if (*c.bounds == '\0') {
      EXPECT_EQ(result.out.find(c.variable), std::string::npos) << result.out;
      continue;
    }
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(\[INFO\] )" + stamp +
                                                        R"( No \.env file to load\n\[FTAL\] )" +
                                                        stamp + " " + named + "\n")))
        << result.out;
    EXPECT_EQ(result.err, "") << "no login was tried";
  }
}

TEST(StartUp, LogLevelIsReadBeforeTheEnvFile) {
  const ProcessResult quiet = runProgram({{"LOG_LEVEL", "error"}}, "broken");
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_TRUE(std::regex_match(quiet.out, std::regex(R"(\[FTAL\] )" + stamp + " .*SOPHOS_ID.*\n")))
      << quiet.out;

  const ProcessResult fromFile = runProgram({}, "LOG_LEVEL=error\n");
  EXPECT_NE(fromFile.out.find("[FTAL]"), std::string::npos) << fromFile.out;

  const ProcessResult silent = runProgram({{"LOG_LEVEL", "disable"}});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.out, "");
}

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
  auto upperCase = allSettings;
  upperCase["TEAMS_URL"] = "HTTPS://example.invalid/hook";
  EXPECT_EQ(runProgram(upperCase).out.find("doit être une adresse"), std::string::npos);
}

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

TEST(StartUp, SalesforceLoginSettingsChooseTheLoginOrNameTheProblem) {
  const std::string keys = support::makeTempDirectory();
  const sandbox::KeyPair pair = sandbox::selfSignedRsaCertificate("flb");
  std::ofstream(keys + "/rsa.pem") << pair.privateKeyPem;
  std::ofstream(keys + "/certificate.pem") << pair.certificatePem;
  std::ofstream(keys + "/pkcs1.pem") << support::rsaPkcs1Pem(pair.privateKeyPem);
  std::ofstream(keys + "/encrypted.pem") << support::encryptedPem(pair.privateKeyPem);

  // Only the variables of each case; the password login's are left out.
  const auto oauth = [](std::map<std::string, std::string> login) {
    std::map<std::string, std::string> env = {{"SOPHOS_ID", "id"},
                                              {"SOPHOS_SECRET", "secret"},
                                              {"TEAMS_URL", "https://example.invalid/hook"},
                                              {"SALESFORCE_URL", "https://127.0.0.1:9"}};
    for (auto& [name, value] : login)
      env[name] = value;
    return env;
  };
  const auto without = [](std::map<std::string, std::string> env, const std::string& name) {
    env.erase(name);
    return env;
  };
  const std::map<std::string, std::string> clientCredentials = {
      {"SALESFORCE_CONSUMER_KEY", "3MVG9key"}, {"SALESFORCE_CONSUMER_SECRET", "app-secret"}};
  const std::map<std::string, std::string> jwt = {{"SALESFORCE_CONSUMER_KEY", "3MVG9key"},
                                                  {"SALESFORCE_JWT_KEY_FILE", keys + "/rsa.pem"},
                                                  {"SALESFORCE_USER", "sync@example.com"}};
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

  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string fatal;    ///< the one fatal line of start-up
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
      EXPECT_EQ(result.out.substr(result.out.find("[FTAL]") + 24), c.fatal + "\n") << result.out;
      EXPECT_TRUE(
          std::regex_match(result.out, std::regex(R"(\[INFO\] [^\n]* No \.env file to load\n)"
                                                  R"(\[FTAL\] [^\n]*\n)")))
          << result.out;
      EXPECT_EQ(result.err, "") << "no request before the settings are complete";
    } else {
      EXPECT_NE(result.out.find("Erreur à l'authentification pour '" + c.loginFor + "'\n"),
                std::string::npos)
          << result.out << result.err;
    }
  }
}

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
    EXPECT_EQ(result.out.find(c.value), std::string::npos) << result.out;
  }
}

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
    EXPECT_EQ(result.out.find(c.value), std::string::npos) << result.out;
  }
}

TEST(Terminal, TagsAreColouredOnlyOnATerminal) {
  const ProcessResult result = runProgram({}, "", /*terminal=*/true);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("\x1b[36m[INFO]\x1b[0m "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\x1b[41m[FTAL]\x1b[0m "), std::string::npos) << result.out;
}

} // namespace
