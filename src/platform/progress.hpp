#pragma once
// How far a run's long steps got, told to whoever shows it: the steps never know where
// (a terminal, nothing).

#include <cstddef>

namespace platform {

/// The steps of a run whose progress is told.
enum class ProgressStep {
  Collection, ///< tenants collected from Sophos Central
  Writes,     ///< records written to Salesforce
};

/// Receives a run's progress, on the thread that drives the step.
class Progress {
public:
  virtual ~Progress() = default;
  /// `done` of the step's `total` units are through.
  virtual void advance(ProgressStep step, std::size_t done, std::size_t total) = 0;
  /// The steps are over: whatever shows the progress goes away, before the run's last
  /// lines.
  virtual void end() {}
};

/// A progress that goes nowhere, for callers that show none.
inline Progress& noProgress() {
  struct Nowhere final : Progress {
    void advance(ProgressStep, std::size_t, std::size_t) override {}
  };
  static Nowhere nowhere;
  return nowhere;
}

} // namespace platform
