#pragma once
// The message posted to a Microsoft Teams incoming webhook.

#include <string>

namespace notifs {

/// The body of a webhook post: JSON {"title": Title, "text": Text}.
struct msftTeamsMessage {
  std::string Title;
  std::string Text;

  /// Posts the message to the webhook `URL`; true exactly when Teams answers the body
  /// "1", whatever the status. A non-2xx status writes two error lines. A message
  /// that cannot be encoded, a request that cannot be built or sent: fatal exit.
  bool postTeamsMessage(const std::string& URL) const;
};

} // namespace notifs
