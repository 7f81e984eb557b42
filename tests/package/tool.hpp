#pragma once
// Runs a system tool (dpkg-deb, readelf, cmake...) with a plain environment.

#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

/// The tool's exit status and output; `argv[0]` is an absolute path. `env` adds to, or
/// replaces, the plain environment (PATH and LC_ALL).
inline support::ProcessResult runTool(std::vector<std::string> argv,
                                      const std::map<std::string, std::string>& env = {}) {
  support::ProcessOptions options;
  options.argv = std::move(argv);
  options.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  for (const auto& [name, value] : env)
    options.env[name] = value;
  return support::runProcess(options);
}
