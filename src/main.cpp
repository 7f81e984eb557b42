#include "platform/http.hpp"
#include "run.hpp"
#include "startup.hpp"

int main() {
  const platform::Result<flb::Settings> settings = flb::startUp();
  if (!settings)
    flb::endRun(settings.error());
  const std::unique_ptr<platform::Transport> transport = platform::makeCurlTransport();
  flb::runOnce(*settings, *transport);
  return 0;
}
