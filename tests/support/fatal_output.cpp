/*
 * Escapes each POSIX extended regex metacharacter with a backslash, so death tests can match text
 * literally.
 */
#include "support/fatal_output.hpp"

namespace support {

std::string regexLiteral(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
      quoted += '\\';
    quoted += c;
  }
  return quoted;
}

} // namespace support
