#pragma once
// URL handling: parsing into parts, query-component escaping, form encoding.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct UrlParts {
  std::string scheme;
  std::string userinfo;
  std::string host; ///< host with ":port" when a port is given
  std::string path;
  std::string query;
  std::string fragment;
};

/// Parses a URL. nullopt when it cannot be parsed (a bad escape, a control
/// character, a scheme that is not letters/digits/+-.). A relative reference
/// parses with an empty scheme and host.
std::optional<UrlParts> parseUrl(std::string_view url);

/// Whether `url` parses as an absolute https URL with a host: the only kind of address
/// that credentials or records are sent to.
bool isHttpsUrl(std::string_view url);

/// Escapes a text as a URL query component: ASCII letters, digits and -_.~ unchanged,
/// space as '+', every other byte as %XX with upper-case hex digits.
std::string queryEscape(std::string_view text);

/// application/x-www-form-urlencoded: pairs sorted by name (byte order), each name and
/// value query-escaped, joined with '=' and '&'.
std::string formEncode(std::vector<std::pair<std::string, std::string>> fields);

/// Scheme "://" host[:port] of a URL, for logs: path, query and credentials dropped.
/// Never fails: a text that does not parse is split the same way, with bytes that
/// cannot stand in a URL written as %XX; a text without scheme and host gives "".
std::string schemeAndHost(std::string_view url);

/// `schemeAndHost` followed by the path, written the same way: the query and fragment
/// dropped. "" for a text without scheme and host.
std::string schemeHostAndPath(std::string_view url);

} // namespace platform
