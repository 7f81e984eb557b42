# Writes the source of the version text: the project version, followed by the git
# description when the sources are a git checkout. Run at every build; the file is
# rewritten only when its text changes, so an unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P write_version.cmake
execute_process(
  COMMAND git -C "${SOURCE_DIR}" describe --tags --always --dirty
  OUTPUT_VARIABLE description
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE git_status)

set(version_text "${VERSION}")
if(git_status EQUAL 0 AND description)
  string(APPEND version_text " (git ${description})")
endif()

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
// Generated at build time by cmake/write_version.cmake.
#include "version.hpp"

std::string_view flb::versionText() {
  return "@version_text@";
}
]] @ONLY)
