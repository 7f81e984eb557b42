#pragma once
// Helpers for death tests of a run's end, whose lines go to standard output.

#include <cstdio>
#include <cstdlib>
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

/// Ends the process as a run ends for a failed step: the error's text as the fatal
/// line, exit status 1. Returns when `result` holds a value.
template <class T> void endOnError(const platform::Result<T>& result) {
  if (result)
    return;
  platform::logMessage(platform::Level::Fatal, result.error().message());
  std::_Exit(1);
}

/// Ends the process as a run ends after a failed Salesforce query: the error's text as
/// an error line, then exit status 1 without a further line.
template <class T> void endAfterErrorLine(const platform::Result<T>& result) {
  if (result)
    return;
  platform::logMessage(platform::Level::Error, result.error().message());
  std::_Exit(1);
}

/// `text` as a POSIX extended regular expression that matches it literally.
std::string regexLiteral(std::string_view text);

} // namespace support
