#pragma once
// The command line: options choose what to do; settings stay in the environment.

#include <string>
#include <string_view>
#include <vector>

namespace flb {

/// What the command line asks for.
enum class Command {
  Run,     ///< no argument: one full run
  Check,   ///< --check: what a run needs, tried without writing or posting anything
  DryRun,  ///< --dry-run: a run that shows its writes instead of making them
  Help,    ///< --help
  Version, ///< --version
  Usage,   ///< anything else: a usage error
};

/// Reads the arguments that follow the program name.
Command parseCommandLine(const std::vector<std::string_view>& arguments);

/// What is wrong with a command line that `parseCommandLine` reads as Usage: the first
/// argument that cannot stand where it is, "fleetledgerbridge: unknown option '--dryrun'
/// (see --help)" or "... unexpected argument 'x' (see --help)". Written before `usageLine`.
std::string usageProblem(const std::vector<std::string_view>& arguments);

/// The line written on standard error for a wrong command line.
inline constexpr std::string_view usageLine =
    "usage: fleetledgerbridge [--check | --dry-run | --help | --version]";

/// The text of --help: what the job does, every setting with its default, exit statuses.
std::string helpText();

/// The line of --version: "fleetledgerbridge <version>".
std::string versionLine();

} // namespace flb
