#pragma once
// Text codecs that the fake services share: form bodies, base64url, random tokens.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

/// Decodes %XX escapes and '+' as a space.
std::string urlDecode(std::string_view text);
/// An application/x-www-form-urlencoded body as a map (the last repeat of a name wins).
std::map<std::string, std::string> parseForm(std::string_view body);
/// Base64url without padding (as in a JWT); nullopt on a character outside the alphabet.
std::optional<std::string> base64UrlDecode(std::string_view text);
/// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);
/// `length` random characters of `alphabet`.
std::string randomText(
    std::size_t length,
    std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
/// A random id in the 8-4-12 form of the trackers and correlation ids.
std::string randomTrackingId();

} // namespace sandbox
