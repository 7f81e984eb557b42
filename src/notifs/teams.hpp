#pragma once
// The message posted to a Microsoft Teams incoming webhook.

#include <string>

#include "platform/http.hpp"
#include "platform/result.hpp"

namespace notifs {

/// The body of a webhook post: JSON {"title": title, "text": text}.
struct TeamsMessage {
  std::string title;
  std::string text;
};

/// Posts `message` to the webhook `url`; true exactly when Teams answers the body "1",
/// whatever the status. A non-2xx status writes two error lines. A message that cannot
/// be encoded, a request that cannot be built or sent is an error, whose text never
/// holds the webhook's path or query.
platform::Result<bool> postTeamsMessage(platform::Transport& transport, const TeamsMessage& message,
                                        const std::string& url);

} // namespace notifs
