#pragma once
// What both kinds of Teams webhook share: the address is a secret.

#include <string>

#include "platform/http.hpp"

namespace notifs {

/// Writes the two error lines of a post that the webhook `url` answered with a non-2xx
/// status: the request line, naming only scheme and host, then the answer's body with
/// the address's path and query, and every id or key in them, replaced by "***", since a
/// relay may echo the address it was called on.
void logRefusal(const std::string& url, const platform::Response& response);

} // namespace notifs
