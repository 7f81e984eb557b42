#include "support/process.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {
namespace {

std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// The child's command line and environment, built before the fork: between fork and
/// exec the child of a threaded process may not allocate (another thread may have held
/// the allocator's lock at the fork, and the child would wait for it forever).
class ChildImage {
public:
  explicit ChildImage(const ProcessOptions& options)
      : args_(options.argv), directory_(options.workingDirectory) {
    for (const auto& [name, value] : options.env)
      env_.push_back(name + "=" + value);
    // A sanitized test build runs a sanitized program: it reports as the tests do.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && !options.env.contains(name))
        env_.push_back(std::string(name) + "=" + value);
    }
    argv_ = cStrings(args_);
    envp_ = cStrings(env_);
  }

  /// Runs in the child: only async-signal-safe calls.
  [[noreturn]] void exec() const {
    if (!directory_.empty() && chdir(directory_.c_str()) != 0)
      _exit(127);
    execve(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::string directory_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Reads both descriptors to their end (either may be -1).
void drain(int outFd, std::string& out, int errFd, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = (outFd >= 0) + (errFd >= 0);
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

/// Waits for the child and fills in its exit status and what it used.
void waitFor(pid_t pid, ProcessResult& result) {
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.peakRssKib = usage.ru_maxrss;
}

} // namespace

ProcessResult runProcess(const ProcessOptions& options) {
  ProcessResult result;
  const ChildImage child(options);
  if (options.terminal) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
      throw std::runtime_error("forkpty failed");
    if (pid == 0)
      child.exec();
    drain(master, result.out, -1, result.err); // EIO at the child's exit ends the read
    waitFor(pid, result);
    return result;
  }
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    child.exec();
  }
  close(outPipe[1]);
  close(errPipe[1]);
  std::thread watcher;
  if (options.whileRunning)
    watcher = std::thread(options.whileRunning, static_cast<int>(pid));
  drain(outPipe[0], result.out, errPipe[0], result.err);
  if (watcher.joinable())
    watcher.join(); // before the wait: the child's id stays its own until then
  waitFor(pid, result);
  return result;
}

std::string makeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "flb-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

} // namespace support
