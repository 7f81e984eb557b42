/*
 * Formats and writes the run log's lines. Levelled lines go to standard output with a tag, colour
 * when that output is a terminal, and a time. Plain lines go to standard error with a plain time.
 * Both are masked of registered secrets and, when journal priorities are on, carry a syslog prefix
 * on each inner line. Each channel has its own mutex, so lines written to one channel never
 * interleave. Held lines are formatted at once and written later, in order, by HeldLines::write.
 */
#include "platform/run_log.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "platform/secret_mask.hpp"
#include "platform/text.hpp"

namespace platform {
namespace {

struct LevelInfo {
  Level level;
  std::string_view names[2];
  std::string_view tag;
  std::string_view colour;
};

// Rows follow Level's numeric order, because levelledLine indexes this array by the level's value.
constexpr LevelInfo levels[] = {
    {Level::Disable, {"disable", "disabled"}, "", ""},
    {Level::Fatal, {"fatal", ""}, "[FTAL]", "41"},
    {Level::Error, {"error", ""}, "[ERRO]", "31"},
    {Level::Warn, {"warn", "warning"}, "[WARN]", "35"},
    {Level::Info, {"info", ""}, "[INFO]", "36"},
    {Level::Debug, {"debug", ""}, "[DBUG]", "33"},
};

// Held as the enum's underlying integer in an atomic, so logLevel may be read from any thread;
// Info until setLogLevel names another level.
std::atomic<std::uint32_t> configuredLevel{static_cast<std::uint32_t>(Level::Info)};

bool standardOutputIsTerminal() {
  termios attributes{};
  // tcgetattr succeeds only on a terminal.
  return tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

// Fixed when the process starts, like the logger itself.
const bool colourOn = standardOutputIsTerminal();

// Set once at start-up, before any other thread.
bool levelledToJournal = false;
bool plainToJournal = false;

std::mutex levelledLock;
std::mutex plainLock;

std::string_view journalPriority(Level level) {
  switch (level) {
  case Level::Fatal:
    return "<2>";
  case Level::Error:
    return "<3>";
  case Level::Warn:
    return "<4>";
  case Level::Debug:
    return "<7>";
  default:
    return "<6>";
  }
}

constexpr std::string_view kPlainLinePriority = "<5>";

/// `line` with `priority` before it and before each of its inner lines: the journal
/// reads every line of a stream as an entry of its own.
std::string withPriority(std::string_view priority, std::string_view line) {
  // The prefix is repeated after each line feed that has text after it: "a\nb\n" with "<4>"
  // becomes "<4>a\n<4>b\n".
  std::string out(priority);
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    if (line[i] == '\n' && i + 1 < line.size())
      out += priority;
  }
  return out;
}

void writeLevelledLine(std::string_view line) {
  std::lock_guard<std::mutex> hold(levelledLock);
  writeAll(STDOUT_FILENO, line); // a failed write to a channel is ignored
}

void writePlainLine(std::string_view line) {
  std::lock_guard<std::mutex> hold(plainLock);
  writeAll(STDERR_FILENO, line);
}

} // namespace

// Both the name and the table entries are compared in lower case, so "WARNING" sets Warn. Empty
// entries are skipped, so an empty name matches nothing.
bool setLogLevel(std::string_view name) {
  const std::string wanted = lowerAscii(name);
  for (const LevelInfo& info : levels) {
    for (std::string_view candidate : info.names) {
      if (!candidate.empty() && candidate == wanted) {
        configuredLevel = static_cast<std::uint32_t>(info.level);
        return true;
      }
    }
  }
  return false;
}

void useJournalPriorities(bool levelledLines, bool plainLines) {
  levelledToJournal = levelledLines;
  plainToJournal = plainLines;
}

Level logLevel() {
  return static_cast<Level>(configuredLevel.load());
}

namespace detail {

std::string joinForLog(std::span<const Piece> pieces) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A space goes only between two non-text pieces: "n=", 3, 4 give "n=3 4".
    if (i > 0 && !pieces[i - 1].isText && !pieces[i].isText)
      text += ' ';
    text += pieces[i].text;
  }
  return text;
}

std::string joinWithSpaces(std::span<const Piece> pieces) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += pieces[i].text;
  }
  return text;
}

std::string format(std::string_view format, std::span<const Piece> pieces) {
  std::string text;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // "%%" gives one %. Each %s, %v or %d takes the next piece. A lone trailing %, any other verb,
    // or a verb with no piece left is copied as written: "%d of %d" with the single piece "2"
    // gives "2 of %d".
    if (c != '%' || i + 1 == format.size()) {
      text += c;
      continue;
    }
    const char verb = format[i + 1];
    if (verb == '%') {
      text += '%';
      ++i;
    } else if ((verb == 's' || verb == 'v' || verb == 'd') && next < pieces.size()) {
      text += pieces[next++].text;
      ++i;
    } else {
      text += c;
    }
  }
  return text;
}

namespace {

std::string levelledLine(Level level, std::string_view message) {
  const LevelInfo& info = levels[static_cast<size_t>(level)];
  std::string line;
  if (colourOn) {
    line = "\x1b[" + std::string(info.colour) + "m" + std::string(info.tag) + "\x1b[0m";
  } else {
    line = info.tag;
  }
  line += ' ';
  line += platform::formatLogTime(platform::now());
  line += ' ';
  line += maskLogText(message);
  line += '\n';
  if (levelledToJournal)
    line = withPriority(journalPriority(level), line);
  return line;
}

std::string plainLineText(std::string_view message, bool alwaysAppendNewline) {
  std::string line = platform::formatPlainLogTime(platform::now());
  line += ' ';
  line += maskLogText(message);
  // The line is never empty here, since the time and a space come first, so back() is valid.
  if (alwaysAppendNewline || line.back() != '\n')
    line += '\n';
  if (plainToJournal)
    line = withPriority(kPlainLinePriority, line);
  return line;
}

} // namespace

void writeLevelled(Level level, std::string_view message) {
  writeLevelledLine(levelledLine(level, message));
}

void writePlain(std::string_view message, bool alwaysAppendNewline) {
  writePlainLine(plainLineText(message, alwaysAppendNewline));
}

void holdLevelled(HeldLines& held, Level level, std::string_view message) {
  // The line is formatted now, so its time is that of this call, not of the later write.
  held.lines_.push_back({false, levelledLine(level, message)});
}

void holdPlain(HeldLines& held, std::string_view message, bool alwaysAppendNewline) {
  held.lines_.push_back({true, plainLineText(message, alwaysAppendNewline)});
}

} // namespace detail

void HeldLines::write() {
  for (const Line& line : lines_) {
    if (line.plain)
      writePlainLine(line.text);
    else
      writeLevelledLine(line.text);
  }
  // Clearing the lines after writing them means a second call does not repeat them.
  lines_.clear();
}

} // namespace platform
