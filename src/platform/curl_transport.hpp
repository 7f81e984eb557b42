#pragma once
// The libcurl transport that the run owns and hands to each client.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/interruption.hpp"

namespace platform {

/// How long the libcurl transport waits, and how much it takes in.
struct CurlLimits {
  /// To make the connection, TLS and proxy handshakes included.
  std::chrono::seconds connect{30};
  /// Without receiving a byte once connected.
  std::chrono::seconds idle{60};
  /// The largest body an answer may have; a larger one fails the request. The largest
  /// real answer, a page of a list, holds a few MiB.
  std::size_t bodyBytes = std::size_t{32} << 20;
  /// The bodies held at once by all the transport's transfers: one that would pass it
  /// waits for room (see BodyBudget).
  std::size_t heldBodiesBytes = std::size_t{128} << 20;

  /// The longest a whole request may last, redirects included and waits for room
  /// excepted: kExchangeIdleLimits idle limits, so that an answer that drips a byte now
  /// and then still ends.
  std::chrono::seconds wholeExchange() const;
};

/// How many idle limits a whole request may last.
inline constexpr int kExchangeIdleLimits = 10;

/// The certificates that server certificates are verified against, when not the system's
/// trust store (SSL_CERT_FILE, SSL_CERT_DIR).
struct TrustStore {
  std::optional<std::string> file;
  std::optional<std::string> directory;
};

/// The proxies, as the usual variables give them: https_proxy (else HTTPS_PROXY),
/// http_proxy, all_proxy (else ALL_PROXY), no_proxy (else NO_PROXY). Unset: none.
struct ProxySettings {
  std::optional<std::string> https;
  std::optional<std::string> http;
  std::optional<std::string> all;
  std::optional<std::string> none; ///< the hosts reached without a proxy

  /// The proxy of a request to `scheme` as libcurl chooses it from the environment: the
  /// scheme's own (an empty one meaning none), else `all`; "" for none.
  std::string forScheme(std::string_view scheme) const;
};

/// Everything the libcurl transport is set up with, read once at start-up.
struct CurlSettings {
  CurlLimits limits;
  TrustStore trustStore;
  ProxySettings proxy;
};

/// Redirects followed for one request at most.
inline constexpr int kMaxRedirects = 10;

/// How long a request that goes out at most once (Resend::IfNotSent) and was already sent
/// is still awaited after a stop: its answer says which records it made.
inline constexpr std::chrono::seconds kSentCreateGrace{10};

/// The libcurl transport: its transfers run on the loop each request is sent with, whose
/// multi handle keeps the connections alive for reuse. Server certificates are verified
/// against the system trust store, or against `settings.trustStore`; requests go through
/// the proxy that `settings.proxy` gives for their scheme, and libcurl reads nothing of
/// the environment. A failure's text names the method, scheme and host and what failed,
/// never the path or query. Once `stop` (which must outlive the transport) is requested,
/// no new request goes out and transfers in flight are aborted: they fail as Interrupted.
/// Only a request marked Resend::IfNotSent (a record create) that was already sent is
/// awaited, up to kSentCreateGrace after the stop.
///
/// A redirect is followed only for a GET without body, and only to the same scheme, host
/// and port; any other redirect is the answer. A body larger than
/// `settings.limits.bodyBytes` fails the request before memory grows past it; a transfer
/// whose body would take the held bodies past `settings.limits.heldBodiesBytes` stops
/// receiving until another body is released, without counting that wait as idle or as
/// part of the whole request's time. A request that receives nothing for the idle limit,
/// or lasts longer than `wholeExchange()`, fails as a time-out.
std::unique_ptr<Transport> makeCurlTransport(CurlSettings settings, const StopSignal& stop);

} // namespace platform
