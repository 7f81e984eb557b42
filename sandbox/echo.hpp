#pragma once
// The answer of a misbehaving proxy or debug endpoint: the request it received, echoed.

#include <string>

#include "sandbox/exchange.hpp"

namespace sandbox {

/// How an echo writes the request back.
enum class EchoForm {
  AsText, ///< as on the wire: request line, headers, blank line, body
  AsJson, ///< as httpbin does: method, url, headers, the body as "data" and a form's fields
};

/// The body of an answer that echoes `request` in `form`.
std::string echoOf(const ServiceRequest& request, EchoForm form);

} // namespace sandbox
