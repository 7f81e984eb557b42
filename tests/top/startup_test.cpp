// Start-up and the run skeleton, tried as a user would: the real program, run
// with a controlled environment in an empty directory.

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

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
};

ProcessResult runProgram(std::map<std::string, std::string> env, const std::string& dotEnv = "",
                         bool terminal = false) {
  const std::string dir = support::makeTempDirectory();
  if (!dotEnv.empty())
    std::ofstream(dir + "/.env") << dotEnv;
  env.emplace("TZ", "UTC");
  return support::runProcess({{FLB_BINARY}, env, dir, terminal});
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

TEST(Terminal, TagsAreColouredOnlyOnATerminal) {
  const ProcessResult result = runProgram({}, "", /*terminal=*/true);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("\x1b[36m[INFO]\x1b[0m "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\x1b[41m[FTAL]\x1b[0m "), std::string::npos) << result.out;
}

} // namespace
