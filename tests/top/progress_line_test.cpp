// A run's progress on a terminal: its text, its redraws at most a few times a second,
// the run log's lines kept clear of it, and nothing at all off a terminal.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/run_log.hpp"
#include "progress_line.hpp"

namespace {

using platform::ProgressStep;
using namespace std::chrono_literals;

TEST(ProgressLine, TextShowsTheCollectionThenTheWrites) {
  const struct {
    const char* name;
    flb::ProgressCounts counts;
    std::string expected;
  } cases[] = {
      {"collecting", {3, 10, 0, 0, false}, "Tenants 3/10"},
      {"writing", {10, 10, 4, 24, true}, "Tenants 10/10, enregistrements 4/24"},
      {"nothing to write", {2, 2, 0, 0, true}, "Tenants 2/2, enregistrements 0/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flb::progressText(c.counts), c.expected);
  }
}

/// Everything readable now on `fd` (non-blocking).
std::string drain(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(ProgressLine, NothingIsWrittenWhenTheStreamIsNotATerminal) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  {
    flb::TerminalProgress progress(pipeEnds[1]);
    progress.advance(ProgressStep::Collection, 0, 2);
    progress.advance(ProgressStep::Collection, 2, 2);
    progress.advance(ProgressStep::Writes, 4, 4);
    platform::logMessage(platform::Level::Info, "une ligne du journal");
    progress.end();
  }
  close(pipeEnds[1]);
  EXPECT_EQ(drain(pipeEnds[0]), "");
  close(pipeEnds[0]);
}

TEST(ProgressLine, OnATerminalRedrawsInPlaceAFewTimesASecondAndIsErasedAtTheEnd) {
  int terminal = -1;
  int shown = -1;
  ASSERT_EQ(openpty(&terminal, &shown, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(shown, &raw);
  cfmakeraw(&raw);
  tcsetattr(shown, TCSANOW, &raw);
  std::chrono::steady_clock::time_point now{};
  {
    flb::TerminalProgress progress(shown, [&] { return now; });
    progress.advance(ProgressStep::Collection, 0, 3);
    now += 50ms; // too soon: not drawn
    progress.advance(ProgressStep::Collection, 1, 3);
    now += 200ms;
    progress.advance(ProgressStep::Collection, 2, 3);
    now += 10ms; // the last count of a step is drawn at once
    progress.advance(ProgressStep::Collection, 3, 3);
    // A line of the run log: the progress is erased before it and drawn again after.
    platform::logMessage(platform::Level::Info, "une ligne du journal");
    now += 300ms;
    progress.advance(ProgressStep::Writes, 0, 4);
    progress.end();
    progress.advance(ProgressStep::Writes, 4, 4); // ended: nothing more
  }
  const std::string expected = "\rTenants 0/3\x1b[K"
                               "\rTenants 2/3\x1b[K"
                               "\rTenants 3/3\x1b[K"
                               "\r\x1b[K"
                               "\rTenants 3/3\x1b[K"
                               "\rTenants 3/3, enregistrements 0/4\x1b[K"
                               "\r\x1b[K";
  EXPECT_EQ(drain(terminal), expected);
  close(shown);
  close(terminal);
}

} // namespace
