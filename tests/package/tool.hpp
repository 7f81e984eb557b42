#pragma once
// Runs a system tool (dpkg-deb, readelf, cmake...) with a plain environment.

#include <string>
#include <vector>

#include "support/process.hpp"

/// The tool's exit status and output; `argv[0]` is an absolute path.
inline support::ProcessResult runTool(std::vector<std::string> argv) {
  support::ProcessOptions options;
  options.argv = std::move(argv);
  options.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  return support::runProcess(options);
}
