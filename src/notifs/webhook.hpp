#pragma once
// What both kinds of Teams webhook share: the address is a secret.

#include <string>

#include "platform/http.hpp"

namespace notifs {

/// Writes the two error lines of a post that the webhook `url` answered with a non-2xx
/// status: the request line, naming only scheme and host, then the answer's body with
/// the address's path, query and every identifier or key in them masked, since a relay
/// may echo the address it was called on.
void logRefusal(const std::string& url, const platform::Response& response);

/// `text` with every occurrence of the path and query of `url`, and of each path
/// segment or query value of 16 bytes or more, replaced by "***".
std::string maskWebhookAddress(std::string text, const std::string& url);

} // namespace notifs
