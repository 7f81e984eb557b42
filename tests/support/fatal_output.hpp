#pragma once
// Helpers for death tests of the fatal exit, whose lines go to standard output.

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace support {

/// Runs `body` with standard output sent to standard error, so that a death test can
/// match the fatal line together with the other lines written before it.
template <class Body> void withStdoutOnStderr(Body&& body) {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  body();
}

/// `text` as a POSIX extended regular expression that matches it literally.
std::string regexLiteral(std::string_view text);

} // namespace support
