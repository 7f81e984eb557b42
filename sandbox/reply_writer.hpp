#pragma once
// Writes a service's reply into the TLS server's response, shaped by a fault: a
// body that breaks off, or a body too big to hold that is streamed as it goes out.

#include <atomic>

#include <httplib.h>

#include "sandbox/exchange.hpp"
#include "sandbox/scenario.hpp"

namespace sandbox {

/// `shaping` null: the reply as it is. A Truncate fault announces more than it sends;
/// Oversized streams `bodyBytes` of filler (in chunks, without its length, when
/// `chunked`); Drip sends the body a byte at a time; Endless streams filler until the client
/// hangs up or `stopping` is set. Filler reads as the start of a JSON list of items.
void writeReply(const Reply& reply, const Fault* shaping, const std::atomic<bool>& stopping,
                httplib::Response& res);

} // namespace sandbox
