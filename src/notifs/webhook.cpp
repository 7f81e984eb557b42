/*
 * Writes the error lines for a refused webhook post, masking the webhook's address in the echoed
 * body. secretPieces cuts the URL into the path, the query and their long segments and values, and
 * maskWebhookAddress replaces each in turn, longest first.
 */
#include "notifs/webhook.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/run_log.hpp"
#include "platform/url.hpp"

namespace notifs {

namespace {

// Shorter pieces are the fixed words of webhook addresses ("IncomingWebhook",
// "triggers", "api-version"); ids, signatures and keys are longer.
constexpr std::size_t kSecretPieceMinimum = 16;
constexpr std::string_view kMask = "***";

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  // Empty pieces are kept: "a//b" gives "a", "", "b", and text without the separator is one piece.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos)
      return pieces;
    start = end + 1;
  }
}

/// The pieces of `url` to mask, longest first so that a piece holding another goes whole.
std::vector<std::string> secretPieces(const std::string& url) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(url);
  if (!parts)
    return {url};
  std::vector<std::string> pieces;
  auto addIfLong = [&](std::string_view piece, std::size_t minimum) {
    if (piece.size() >= minimum)
      pieces.emplace_back(piece);
  };
  // A path of one byte, such as "/", is not masked, while any non-empty query is.
  addIfLong(parts->path, 2);
  addIfLong(parts->query, 1);
  for (std::string_view segment : split(parts->path, '/'))
    addIfLong(segment, kSecretPieceMinimum);
  for (std::string_view parameter : split(parts->query, '&'))
    if (const std::size_t equals = parameter.find('='); equals != std::string_view::npos)
      addIfLong(parameter.substr(equals + 1), kSecretPieceMinimum);
  std::sort(pieces.begin(), pieces.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return pieces;
}

void replaceAll(std::string& text, std::string_view piece, std::string_view replacement) {
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + replacement.size()))
    text.replace(at, piece.size(), replacement);
}

std::string maskWebhookAddress(std::string text, const std::string& url) {
  // Replacing the whole path first means its segments, looked for later, are already gone, so a
  // segment never leaves part of the path visible.
  for (const std::string& piece : secretPieces(url))
    replaceAll(text, piece, kMask);
  return text;
}

} // namespace

void logRefusal(const std::string& url, const platform::Response& response) {
  platform::logMessage(
      platform::Level::Error,
      platform::refusedRequestLine("POST", platform::schemeAndHost(url), response.status));
  platform::logMessage(platform::Level::Error, maskWebhookAddress(response.body, url));
}

} // namespace notifs
