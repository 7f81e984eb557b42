#pragma once
// Runs a program as a child process with a controlled environment and working
// directory, and collects its exit status and output.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace support {

struct ProcessResult {
  int exitCode = -1;     ///< exit status, or -1 when the child did not exit normally
  std::string out;       ///< standard output
  std::string err;       ///< standard error (empty under a terminal, where both go to `out`)
  double cpuSeconds = 0; ///< the child's user plus system CPU time
  long peakRssKib = 0;   ///< the child's peak resident set size
};

struct ProcessOptions {
  std::vector<std::string> argv;
  /// The whole environment of the child, besides the sanitizers' options of this process.
  std::map<std::string, std::string> env;
  std::string workingDirectory; ///< empty: the current one
  bool terminal = false;        ///< run under a pseudo-terminal (stdout and stderr both on it)
  /// When set, runs on a thread of its own with the child's process id while the child
  /// runs (e.g. to send it a signal); the child is waited for only after it returns.
  std::function<void(int pid)> whileRunning;
};

ProcessResult runProcess(const ProcessOptions& options);

/// A fresh empty directory under the system's temporary directory.
std::string makeTempDirectory();

} // namespace support
