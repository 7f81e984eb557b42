#pragma once
// Small text helpers shared by every layer: ASCII case folding and comparison, base64url.

#include <string>
#include <string_view>

namespace platform {

/// `text` with the ASCII letters A-Z in lower case; other bytes unchanged.
std::string lowerAscii(std::string_view text);

/// Equal when ASCII letters are compared without case (header names, JSON keys...).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// `text` starts with `prefix`, ASCII letters compared without case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

/// Base64url without padding (RFC 4648 section 5), as JSON Web Tokens write their parts.
std::string base64UrlEncode(std::string_view bytes);

/// Bytes as the list of their values: "[123 34 97]", "[]" for none.
std::string byteList(std::string_view bytes);

/// Writes all of `text` to the file descriptor `fd`, going on after partial writes;
/// false when a write fails.
bool writeAll(int fd, std::string_view text);

} // namespace platform
