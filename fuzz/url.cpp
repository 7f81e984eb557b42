// URL handling: parsing, the scheme and host written in logs, the https checks that
// decide where credentials may go, and query escaping.

#include <cstdlib>

#include "answering_transport.hpp"
#include "platform/url.hpp"
#include "tallowmarsh/client.hpp"

namespace {

/// A log's scheme and host is one clean line: no control byte, space or DEL.
void expectPrintable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f)
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view url = fuzz::textOf(data, size);
  const std::optional<platform::UrlParts> parts = platform::parseUrl(url);
  expectPrintable(platform::schemeAndHost(url));
  if (platform::isHttpsUrl(url) && (!parts || parts->scheme != "https" || parts->host.empty()))
    std::abort();
  if (const platform::Result<std::string> instance =
          tallowmarsh::instanceUrlOfLogin(url, "https://login.salesforce.com")) {
    if (!instance->starts_with("https://") || !platform::isHttpsUrl(*instance))
      std::abort();
  }
  (void)tallowmarsh::parseHost(url);
  const std::string escaped = platform::queryEscape(url);
  if (escaped.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                "-_.~+%") != std::string::npos)
    std::abort();
  return 0;
}
