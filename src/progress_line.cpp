#include "progress_line.hpp"

#include <unistd.h>

namespace flb {

std::string progressText(const ProgressCounts& counts) {
  std::string text =
      "Tenants " + std::to_string(counts.tenantsDone) + "/" + std::to_string(counts.tenants);
  if (counts.writing)
    text += ", enregistrements " + std::to_string(counts.recordsDone) + "/" +
            std::to_string(counts.records);
  return text;
}

TerminalProgress::TerminalProgress(int fd, SteadyClock clock) : clock_(std::move(clock)) {
  if (isatty(fd) == 1)
    line_.emplace(fd);
}

void TerminalProgress::advance(platform::ProgressStep step, std::size_t done, std::size_t total) {
  if (!line_)
    return;
  if (step == platform::ProgressStep::Collection) {
    counts_.tenantsDone = done;
    counts_.tenants = total;
  } else {
    counts_.writing = true;
    counts_.recordsDone = done;
    counts_.records = total;
  }
  // Thousands of tenants come and go in seconds: a few redraws a second are enough to
  // follow, and the last count of a step is always shown.
  const auto now = clock_();
  if (lastDrawn_ && now - *lastDrawn_ < kRedrawEvery && done != total)
    return;
  lastDrawn_ = now;
  line_->show(progressText(counts_));
}

void TerminalProgress::end() {
  line_.reset();
}

} // namespace flb
