#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "command_line.hpp"
#include "monitoring.hpp"
#include "platform/http.hpp"
#include "platform/interruption.hpp"
#include "progress_line.hpp"
#include "run.hpp"
#include "startup.hpp"

namespace {

/// Starts up, then checks, or runs once and leaves the files for monitoring: how it ended,
/// start-up failures included.
flb::RunOutcome startAndRun(flb::Command command) {
  const platform::Result<flb::Settings> settings = flb::startUp();
  if (!settings)
    return command == flb::Command::Check ? flb::checkRefusedSettings(settings.error())
                                          : flb::endedBy(settings.error());
  const platform::WallClock clock = platform::now;
  // Read by the collection before each tenant; a 429 from Sophos Central halves it.
  platform::ConcurrencyLimit concurrency(settings->sophosConcurrency);
  flb::RequestCounts requests;
  const flb::RunTransports transports = flb::makeTransports(*settings, concurrency, requests);
  if (command == flb::Command::Check)
    return flb::checkSetup(*settings, *transports.main, clock);
  const flb::RunMode mode =
      command == flb::Command::DryRun ? flb::RunMode::DryRun : flb::RunMode::Write;
  const flb::RunOutcome outcome = [&] {
    // Gone when the run returns: before the run's last line, whatever ended it.
    flb::TerminalProgress progress(STDERR_FILENO);
    return flb::runOnce(*settings, *transports.main, *transports.sophos, mode, concurrency, clock,
                        requests, progress);
  }();
  // Before the run's last line, so that a file not written does not follow it.
  flb::writeMonitoringFiles(*settings, outcome, requests, clock());
  return outcome;
}

} // namespace

int main(int argc, char* argv[]) {
  // Before anything else: a stop at any moment of the run ends it with its line.
  platform::catchStopSignals();
  // Memory freed is memory given back: blocks from 128 KiB (query batches and their
  // parsing) are mapped on their own and unmapped when freed, at any size. The heap
  // keeps up to 1 MiB free at its top: the collection frees and takes again small blocks
  // all the time, and would otherwise move the heap's end thousands of times a run.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  flb::endRunOnAllocationFailure();
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const flb::Command command = flb::parseCommandLine(arguments);
  switch (command) {
  case flb::Command::Help:
    std::cout << flb::helpText();
    return 0;
  case flb::Command::Version:
    std::cout << flb::versionLine() << '\n';
    return 0;
  case flb::Command::Usage:
    std::cerr << flb::usageProblem(arguments) << '\n' << flb::usageLine << '\n';
    return 2;
  case flb::Command::Run:
  case flb::Command::Check:
  case flb::Command::DryRun:
    break;
  }
  const flb::RunOutcome outcome = startAndRun(command);
  flb::writeEndLine(outcome);
  return outcome.exitStatus();
}
