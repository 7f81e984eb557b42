#include "notifs/format.hpp"

#include "platform/text.hpp"
#include "platform/url.hpp"

namespace notifs {

namespace {

/// The host name of a URL, in lower case, without port or trailing dot.
std::string hostName(std::string_view url) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(url);
  if (!parts)
    return "";
  std::string host = platform::lowerAscii(parts->host);
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos)
    host.erase(colon);
  if (host.ends_with('.'))
    host.pop_back();
  return host;
}

bool isConnectorHost(const std::string& host) {
  return host.ends_with(".webhook.office.com") || host == "outlook.office.com" ||
         host == "outlook.office365.com";
}

} // namespace

std::optional<TeamsFormat> parseTeamsFormat(std::string_view name) {
  if (name == "auto")
    return TeamsFormat::Auto;
  if (name == "workflows")
    return TeamsFormat::Workflows;
  if (name == "connector")
    return TeamsFormat::Connector;
  return std::nullopt;
}

TeamsFormat chooseTeamsFormat(TeamsFormat setting, std::string_view url) {
  if (setting != TeamsFormat::Auto)
    return setting;
  return isConnectorHost(hostName(url)) ? TeamsFormat::Connector : TeamsFormat::Workflows;
}

} // namespace notifs
