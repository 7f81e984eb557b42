/*
 * Decides which Teams body a webhook address gets and spots addresses that cannot deliver. Both
 * the Auto choice and the problem check go by the host that hostName extracts, so they agree on
 * the same URL; the trigger check also reads the query for a non-empty sig.
 */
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
  // The last colon is a port separator only when no ']' follows it: "[::1]:8080" loses ":8080",
  // while "[::1]" is kept whole. An unparseable URL gives an empty host, which matches no known
  // host.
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

/// The hosts of the Workflows triggers that Teams hands out.
bool isWorkflowTriggerHost(const std::string& host) {
  return host.ends_with(".logic.azure.com") || host.ends_with(".api.powerplatform.com");
}

/// Whether the query of `url` holds a `sig` with a value: a trigger's only credential.
bool hasSignature(std::string_view url) {
  const std::optional<platform::UrlParts> parts = platform::parseUrl(url);
  if (!parts)
    return false;
  // The leading "&" lets a sig in first place match too, and the value must be non-empty: for
  // "a=1&sig=" the match is at 4, and 4 + 5 equals the size, so false.
  const std::string query = "&" + parts->query;
  const std::size_t sig = query.find("&sig=");
  return sig != std::string::npos && sig + 5 < query.size() && query[sig + 5] != '&';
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

std::optional<std::string> teamsAddressProblem(std::string_view url, TeamsFormat format) {
  const std::string host = hostName(url);
  if (format == TeamsFormat::Connector && isConnectorHost(host))
    return "les connecteurs Office 365 ne livrent plus rien : créez un webhook Workflows";
  if (format == TeamsFormat::Workflows && isWorkflowTriggerHost(host) && !hasSignature(url))
    return "l'adresse du déclencheur Workflows n'a pas de paramètre sig : copiez-la en entier";
  return std::nullopt;
}

} // namespace notifs
