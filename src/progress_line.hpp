#pragma once
// A run's progress on a terminal: one line on standard error, rewritten in place, that
// no line of the run log holds.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/progress.hpp"
#include "platform/run_log.hpp"

namespace flb {

/// Where a run's steps are: the tenants collected and the records written.
struct ProgressCounts {
  std::size_t tenantsDone = 0;
  std::size_t tenants = 0;
  std::size_t recordsDone = 0;
  std::size_t records = 0;
  bool writing = false; ///< the writes have started
};

/// "Tenants 3/10", then once the writes started "Tenants 10/10, enregistrements 4/24".
std::string progressText(const ProgressCounts& counts);

/// Shows the progress on the terminal `fd`, redrawn at most every `kRedrawEvery` (the
/// last count of a step always), and nothing at all when `fd` is not a terminal. `end`,
/// or the destruction, erases the line for good.
class TerminalProgress final : public platform::Progress {
public:
  static constexpr std::chrono::milliseconds kRedrawEvery{200};
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TerminalProgress(int fd, SteadyClock clock = std::chrono::steady_clock::now);

  void advance(platform::ProgressStep step, std::size_t done, std::size_t total) override;
  /// Erases the line; nothing is shown any more.
  void end() override;

private:
  std::optional<platform::StatusLine> line_;
  SteadyClock clock_;
  ProgressCounts counts_;
  std::optional<std::chrono::steady_clock::time_point> lastDrawn_;
};

} // namespace flb
