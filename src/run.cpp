#include "run.hpp"

#include "platform/time.hpp"
#include "run_log.hpp"

namespace flb {

void runOnce(const Settings& settings) {
  (void)settings;
  const platform::Timestamp begin = platform::now();
  logFormatted(Level::Info, "Nouvelle execution pour %s", appName);

  logFormatted(Level::Info, "Traitement terminé en %s pour %s",
               platform::durationText(platform::elapsed(begin, platform::now())), appName);
}

} // namespace flb
