#include "platform/secret_mask.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "platform/json_write.hpp"
#include "platform/url.hpp"

namespace platform {
namespace {

constexpr std::string_view kMask = "***";
// Realistic secrets are longer (passwords, tokens, keys): a shorter one is a test value or
// a mistake, masked only where it stands alone.
constexpr std::size_t kShortestSecretAnywhere = 8;
// Shorter pieces of an address are its fixed words ("IncomingWebhook", "triggers",
// "api-version") and versions; ids, signatures and keys are longer.
constexpr std::size_t kShortestSecretPiece = 16;

std::vector<std::string_view> piecesOf(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

/// XML text escaping with numeric (&#34;) or named (&quot;) references for the quotes.
std::string xmlEscaped(std::string_view text, bool namedQuotes) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += namedQuotes ? "&quot;" : "&#34;";
      break;
    case '\'':
      out += namedQuotes ? "&apos;" : "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

/// JSON string escaping as most writers do it: only the quote, the backslash and controls.
std::string jsonEscapedPlainly(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

/// JSON string escaping as this system's writer does it (also <, >, & as \u escapes).
std::string jsonEscapedStrictly(std::string_view text) {
  std::string quoted;
  json::appendQuoted(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

/// Every form in which `secret` may come back, the secret itself first.
std::vector<std::string> formsOf(std::string_view secret) {
  const std::string queryEscaped = queryEscape(secret);
  const std::string bases[] = {std::string(secret), queryEscaped,
                               replaceAll(queryEscaped, "+", "%20"), xmlEscaped(secret, false),
                               xmlEscaped(secret, true)};
  std::vector<std::string> forms;
  for (const std::string& base : bases) {
    const std::string plainly = jsonEscapedPlainly(base);
    for (std::string form :
         {base, plainly, jsonEscapedStrictly(base), replaceAll(plainly, "/", "\\/")})
      if (std::find(forms.begin(), forms.end(), form) == forms.end())
        forms.push_back(std::move(form));
  }
  return forms;
}

/// Decodes %XX escapes and '+' of a query component; an escape that is not one stays.
std::string queryDecoded(std::string_view text) {
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// Whether the `size` bytes at `at` are a word of their own in `text`.
bool standsAlone(std::string_view text, std::size_t at, std::size_t size) {
  return (at == 0 || !isWordByte(text[at - 1])) &&
         (at + size == text.size() || !isWordByte(text[at + size]));
}

std::shared_mutex logMaskLock;
SecretMask& logMask() {
  static SecretMask mask;
  return mask;
}

} // namespace

void SecretMask::add(std::string_view secret) {
  if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end())
    return;
  secrets_.emplace_back(secret);
  const bool shortSecret = secret.size() < kShortestSecretAnywhere;
  for (std::string& form : formsOf(secret))
    if (std::none_of(forms_.begin(), forms_.end(),
                     [&](const Form& known) { return known.text == form; }))
      forms_.push_back({std::move(form), shortSecret});
}

std::string SecretMask::apply(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> hidden; // [begin, end) of each occurrence
  for (const Form& form : forms_)
    for (std::size_t at = text.find(form.text); at != std::string_view::npos;
         at = text.find(form.text, at + 1))
      if (!form.wholeWordOnly || standsAlone(text, at, form.text.size()))
        hidden.emplace_back(at, at + form.text.size());
  if (hidden.empty())
    return std::string(text);
  std::sort(hidden.begin(), hidden.end());
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < hidden.size();) {
    const std::size_t begin = hidden[i].first;
    std::size_t end = hidden[i].second;
    for (++i; i < hidden.size() && hidden[i].first < end; ++i)
      end = std::max(end, hidden[i].second);
    out.append(text, written, begin - written);
    out += kMask;
    written = end;
  }
  out.append(text, written);
  return out;
}

void hideInLog(std::string_view secret) {
  std::unique_lock hold(logMaskLock);
  logMask().add(secret);
}

void hideAddressInLog(std::string_view url) {
  const std::optional<UrlParts> parts = parseUrl(url);
  if (!parts)
    return;
  if (parts->path.size() > 1)
    hideInLog(parts->path);
  hideInLog(parts->query);
  for (const std::string_view segment : piecesOf(parts->path, '/'))
    if (segment.size() >= kShortestSecretPiece)
      hideInLog(segment);
  for (const std::string_view parameter : piecesOf(parts->query, '&')) {
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string_view value = parameter.substr(equals + 1);
    if (value.size() >= kShortestSecretPiece)
      hideInLog(value);
    if (const std::string decoded = queryDecoded(value); decoded.size() >= kShortestSecretPiece)
      hideInLog(decoded);
  }
}

std::string maskLogText(std::string_view text) {
  std::shared_lock hold(logMaskLock);
  return logMask().apply(text);
}

} // namespace platform
