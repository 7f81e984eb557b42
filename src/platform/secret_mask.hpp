#pragma once
// Secrets kept out of the run's output: every line the run log writes passes through one
// mask, which replaces each secret registered with it by "***".

#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A set of secrets and the forms each takes in a peer's answer that echoes a request:
/// as sent (a header), query- or form-escaped (a form body, an address), XML-escaped (the
/// SOAP login) and JSON-escaped (an echo written as JSON), the last of each earlier form.
class SecretMask {
public:
  /// Adds `secret` and its escaped forms; an empty text or one already added changes nothing.
  void add(std::string_view secret);

  /// `text` with every form of every secret replaced by "***" (overlapping ones by one). A
  /// secret shorter than 8 bytes is replaced only where it stands as a word of its own,
  /// between bytes that are not ASCII letters, digits or '_': masked inside every word
  /// that holds it, it would blot out the log.
  std::string apply(std::string_view text) const;

private:
  struct Form {
    std::string text;
    bool wholeWordOnly;
  };
  std::vector<std::string> secrets_;
  std::vector<Form> forms_;
};

/// Registers `secret` with the run log: no line written from now on holds it, in any of
/// its forms. For settings at start-up, and for tokens, session ids and assertions as soon
/// as they are obtained. Safe from any thread.
void hideInLog(std::string_view secret);

/// Registers the path and the query of `url` (the credential of a webhook address), and
/// each path segment and query value (as written and decoded) of 16 bytes or more: the
/// ids, keys and signatures that a peer may quote alone.
void hideAddressInLog(std::string_view url);

/// `text` with every secret registered with the run log masked.
std::string maskLogText(std::string_view text);

} // namespace platform
