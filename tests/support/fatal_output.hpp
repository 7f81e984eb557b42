#pragma once
// Helpers for death tests of the fatal exit, whose lines go to standard output.

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/result.hpp"
#include "platform/run_log.hpp"

namespace support {

/// Runs `body` with standard output sent to standard error, so that a death test can
/// match the fatal line together with the other lines written before it.
template <class Body> void withStdoutOnStderr(Body&& body) {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  body();
}

/// Ends the process as the run driver ends it for a failed step: the error's text as
/// the fatal line. Returns when `result` holds a value.
template <class T> void endOnError(const platform::Result<T>& result) {
  if (!result)
    platform::fatal(result.error().message());
}

/// Ends the process as the run driver ends it after a failed Salesforce query: the
/// error's text as an error line, then exit status 1 without a further line.
template <class T> void endAfterErrorLine(const platform::Result<T>& result) {
  if (result)
    return;
  platform::logMessage(platform::Level::Error, result.error().message());
  platform::exitAfterError();
}

/// `text` as a POSIX extended regular expression that matches it literally.
std::string regexLiteral(std::string_view text);

} // namespace support
