// The command line of the real program: --help and --version answer without any
// request, anything else is a usage error; with every setting in place and the
// sandbox ready, so that a run would show in its request log.

#include <fstream>

#include "run_fixture.hpp"

namespace e2e {
namespace {

constexpr const char* usageLine =
    "usage: fleetledgerbridge [--check | --dry-run | --help | --version]\n";

/// What standard error holds after a wrong command line: the argument, then the usage.
std::string unknownOption(const std::string& argument) {
  return "fleetledgerbridge: unknown option '" + argument + "' (see --help)\n" + usageLine;
}
std::string unexpectedArgument(const std::string& argument) {
  return "fleetledgerbridge: unexpected argument '" + argument + "' (see --help)\n" + usageLine;
}

/// The variables that .env.example documents, commented-out ones included.
std::vector<std::string> documentedVariables() {
  std::ifstream file(std::filesystem::path(FLB_SOURCE_DIR) / ".env.example");
  static const std::regex assignment(R"(^#?\s*([A-Z_]+)=.*)");
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) {
    std::smatch m;
    if (std::regex_match(line, m, assignment))
      names.push_back(m[1]);
  }
  return names;
}

struct CommandLineCase {
  std::string name;
  std::vector<std::string> arguments;
  int exitStatus;
  std::string out; ///< a regular expression for the whole of standard output
  std::string err; ///< the whole of standard error
};

TEST_F(E2eTest, CommandLineOptionsAnswerWithoutAnyRequest) {
  const std::string version = std::string(FLB_VERSION);
  const std::vector<CommandLineCase> cases{
      {"help",
       {"--help"},
       0,
       R"(Usage: fleetledgerbridge \[--check \| --dry-run \| --help \| --version\]\n[\s\S]+)",
       ""},
      {"version",
       {"--version"},
       0,
       "fleetledgerbridge " + version + R"(( \(git [^\s()]+\))?\n)",
       ""},
      {"misspelt option", {"--dryrun"}, 2, "", unknownOption("--dryrun")},
      {"unknown option", {"--verbose"}, 2, "", unknownOption("--verbose")},
      {"short option", {"-h"}, 2, "", unknownOption("-h")},
      {"plain argument", {"run"}, 2, "", unexpectedArgument("run")},
      {"empty argument", {""}, 2, "", unexpectedArgument("")},
      {"option with a value", {"--version=2"}, 2, "", unknownOption("--version=2")},
      {"two options", {"--help", "--version"}, 2, "", unexpectedArgument("--version")},
      {"dry run with another option", {"--dry-run", "--help"}, 2, "", unexpectedArgument("--help")},
      {"dry run with an unknown option", {"--dry-run", "-v"}, 2, "", unknownOption("-v")},
      {"check with a dry run", {"--check", "--dry-run"}, 2, "", unexpectedArgument("--dry-run")},
      {"option after an argument", {"x", "--help"}, 2, "", unexpectedArgument("x")},
  };
  startSandbox(baseScenario());
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runProgram({}, c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.describe();
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << run.describe();
    EXPECT_EQ(run.err, c.err) << run.describe();
    EXPECT_TRUE(box().requests().empty()) << sandbox::requestsTable(box().requests(), false);
  }
}

TEST_F(E2eTest, HelpNamesEverySettingWithItsDefaultAndEveryExitStatus) {
  startSandbox(baseScenario());
  const std::string help = runProgram({}, {"--help"}).out;
  const std::vector<std::string> variables = documentedVariables();
  ASSERT_FALSE(variables.empty());
  for (const std::string& variable : variables)
    EXPECT_NE(help.find("  " + variable + " "), std::string::npos) << variable << "\n" << help;
  for (const char* expected :
       {"(default: info;", "(default: https://login.salesforce.com)", "(default: 51.0)",
        "(default: 0012p00002MLt0VAAT)", "\n  0  ", "\n  1  ", "\n  2  "})
    EXPECT_NE(help.find(expected), std::string::npos) << expected << "\n" << help;
}

} // namespace
} // namespace e2e
