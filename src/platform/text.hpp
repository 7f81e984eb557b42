#pragma once
// Small text helpers shared by every layer: ASCII case folding and comparison, whole
// numbers, lists, base64url.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// `text` with the ASCII letters A-Z in lower case; other bytes unchanged.
std::string lowerAscii(std::string_view text);

/// Equal when ASCII letters are compared without case (header names, JSON keys...).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// `text` starts with `prefix`, ASCII letters compared without case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

/// The whole decimal number that all of `text` is: digits only, no sign or space; nullopt
/// for anything else, or for a number that `Number` cannot hold.
template <class Number> std::optional<Number> wholeNumber(std::string_view text) {
  Number number{};
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || text.front() == '-' || problem != std::errc() ||
      end != text.data() + text.size())
    return std::nullopt;
  return number;
}

/// The texts one after the other with ", " between them: "A, B, C".
template <class Texts> std::string commaSeparated(const Texts& texts) {
  std::string list;
  for (const auto& text : texts) {
    if (!list.empty())
      list += ", ";
    list += text;
  }
  return list;
}

/// Base64url without padding (RFC 4648 section 5), as JSON Web Tokens write their parts.
std::string base64UrlEncode(std::string_view bytes);

/// Bytes as the list of their values: "[123 34 97]", "[]" for none.
std::string byteList(std::string_view bytes);

/// Writes all of `text` to the file descriptor `fd`, going on after partial writes;
/// false when a write fails.
bool writeAll(int fd, std::string_view text);

} // namespace platform
