#include "platform/url.hpp"

#include <algorithm>
#include <cctype>

#include "platform/text.hpp"

namespace platform {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

/// Bytes that never stand unescaped in a URL: controls, DEL and space.
bool isForbidden(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

bool isValidScheme(std::string_view scheme) {
  if (scheme.empty() || !isAsciiLetter(scheme.front()))
    return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

/// Every '%' starts a two-hex-digit escape and no forbidden byte appears.
bool isCleanlyEscaped(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isForbidden(text[i]))
      return false;
    if (text[i] == '%') {
      if (i + 2 >= text.size())
        return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
        return false;
      i += 2;
    }
  }
  return true;
}

/// "host", "host:port", "[v6]:port": the port, when present, is all digits.
bool hasValidPort(std::string_view host) {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos)
    return true;
  const auto bracket = host.rfind(']');
  if (bracket != std::string_view::npos && bracket > colon)
    return true;
  const auto port = host.substr(colon + 1);
  return std::all_of(port.begin(), port.end(), isAsciiDigit);
}

struct SplitUrl {
  UrlParts parts;
  bool hasScheme = false;
};

/// Splits a URL into its parts by the generic grammar, without checking them.
/// A ':' before any '/', '?' or '#' ends the scheme.
SplitUrl split(std::string_view url) {
  SplitUrl result;
  UrlParts& parts = result.parts;
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (const auto question = url.find('?'); question != std::string_view::npos) {
    parts.query = url.substr(question + 1);
    url = url.substr(0, question);
  }
  if (const auto colon = url.find_first_of(":/");
      colon != std::string_view::npos && url[colon] == ':') {
    parts.scheme = url.substr(0, colon);
    result.hasScheme = true;
    url = url.substr(colon + 1);
  }
  if (url.starts_with("//")) {
    url.remove_prefix(2);
    const auto slash = url.find('/');
    auto authority = url.substr(0, slash);
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      parts.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    parts.host = authority;
  }
  parts.path = url;
  return result;
}

/// Writes a byte as %XX.
void appendEscaped(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += hexDigits[byte >> 4];
  out += hexDigits[byte & 0x0f];
}

} // namespace

std::optional<UrlParts> parseUrl(std::string_view url) {
  SplitUrl pieces = split(url);
  UrlParts& parts = pieces.parts;
  if (pieces.hasScheme && !isValidScheme(parts.scheme))
    return std::nullopt;
  for (const std::string* part :
       {&parts.userinfo, &parts.host, &parts.path, &parts.query, &parts.fragment}) {
    if (!isCleanlyEscaped(*part))
      return std::nullopt;
  }
  if (!hasValidPort(parts.host))
    return std::nullopt;
  parts.scheme = lowerAscii(parts.scheme);
  return std::move(parts);
}

bool isHttpsUrl(std::string_view url) {
  const std::optional<UrlParts> parts = parseUrl(url);
  return parts && parts->scheme == "https" && !parts->host.empty() && parts->host.front() != ':';
}

std::string queryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char c : text) {
    if (isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string formEncode(std::vector<std::pair<std::string, std::string>> fields) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty())
      out += '&';
    out += queryEscape(name);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

namespace {

/// The text may not parse: the bytes that cannot stand in a URL are written escaped, so
/// that a log line stays one clean line.
void appendForLog(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (isForbidden(c)) {
      appendEscaped(out, c);
    } else {
      out += c;
    }
  }
}

} // namespace

std::string schemeAndHost(std::string_view url) {
  UrlParts parts = split(url).parts;
  if (parts.scheme.empty() && parts.host.empty())
    return {};
  // Some clients read a backslash as a path separator: what follows it is never host.
  parts.host = parts.host.substr(0, parts.host.find('\\'));
  std::string out;
  appendForLog(out, lowerAscii(parts.scheme) + "://" + parts.host);
  return out;
}

std::string schemeHostAndPath(std::string_view url) {
  std::string out = schemeAndHost(url);
  if (!out.empty())
    appendForLog(out, split(url).parts.path);
  return out;
}

} // namespace platform
