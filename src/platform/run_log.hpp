#pragma once
// The run log: levelled lines on standard output, plain lines on standard error. The
// run's fatal line is a line like any other; only `main` ends the process. Every line is
// masked of the secrets registered with it (secret_mask.hpp).

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text.hpp"
#include "platform/time.hpp"

namespace platform {

class HeldLines;

enum class Level : std::uint32_t {
  Disable = 0,
  Fatal = 1,
  Error = 2,
  Warn = 3,
  Info = 4,
  Debug = 5
};

/// Sets the configured level by name, ASCII case ignored ("info", "WARNING", "disabled"...);
/// false for an unknown name, which leaves the level as it was.
bool setLogLevel(std::string_view name);
Level logLevel();

/// Starts the levelled lines (standard output) and the plain lines (standard error) that
/// reach the systemd journal with their syslog priority, "<3>" for an error; every line of
/// a message of several lines carries it. The plain lines take notice, "<5>".
void useJournalPriorities(bool levelledLines, bool plainLines);

/// A byte sequence, written as "[1 2 3]".
struct Bytes {
  std::string_view data;
};

namespace detail {

template <class T>
concept HasMessage = requires(const T& v) {
  { v.message() } -> std::convertible_to<std::string>;
};

template <class T> constexpr bool isText = std::is_convertible_v<const T&, std::string_view>;

/// One value in its default text form.
struct Piece {
  std::string text;
  bool isText;
};

template <class T> Piece piece(const T& value) {
  if constexpr (isText<T>) {
    return {std::string(std::string_view(value)), true};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {value ? "true" : "false", false};
  } else if constexpr (std::is_integral_v<T>) {
    return {std::to_string(value), false};
  } else if constexpr (std::is_same_v<T, platform::Timestamp>) {
    return {platform::formatLong(value), false};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return {byteList(value.data), false};
  } else if constexpr (HasMessage<T>) {
    return {std::string(value.message()), false};
  } else {
    static_assert(HasMessage<T>, "no default text form for this type");
  }
}

std::string joinForLog(std::span<const Piece> pieces);
std::string joinWithSpaces(std::span<const Piece> pieces);
std::string format(std::string_view format, std::span<const Piece> pieces);

void writeLevelled(Level level, std::string_view message);
void writePlain(std::string_view message, bool alwaysAppendNewline);
void holdLevelled(HeldLines& held, Level level, std::string_view message);
void holdPlain(HeldLines& held, std::string_view message, bool alwaysAppendNewline);

} // namespace detail

/// The default text form of values, concatenated; a space only between two non-texts.
/// Written when `level` is at most the configured level (Fatal: the run's last line).
template <class... Args> void logMessage(Level level, const Args&... values) {
  if (level <= logLevel()) {
    const detail::Piece pieces[] = {detail::piece(values)...};
    detail::writeLevelled(level, detail::joinForLog(pieces));
  }
}

/// A format whose %s, %v and %d take the values' default text forms, in order.
template <class... Args>
void logFormatted(Level level, std::string_view format, const Args&... values) {
  if (level <= logLevel()) {
    const std::vector<detail::Piece> pieces{detail::piece(values)...};
    detail::writeLevelled(level, detail::format(format, pieces));
  }
}

/// Lines held back instead of written: work interleaved with other work (a tenant of the
/// Sophos collection) writes its lines here, through the `...To` forms below and the
/// requests it sends (`Request::heldLines`), and they are written later in the order the
/// work would have had one at a time.
class HeldLines {
public:
  /// Writes the held lines, each to its channel, and forgets them.
  void write();

private:
  friend void detail::holdLevelled(HeldLines&, Level, std::string_view);
  friend void detail::holdPlain(HeldLines&, std::string_view, bool);
  struct Line {
    bool plain;
    std::string text;
  };
  std::vector<Line> lines_;
};

/// `logMessage` held back in `held`, or written at once when `held` is null.
template <class... Args> void logMessageTo(HeldLines* held, Level level, const Args&... values) {
  if (held == nullptr) {
    logMessage(level, values...);
  } else if (level <= logLevel()) {
    const detail::Piece pieces[] = {detail::piece(values)...};
    detail::holdLevelled(*held, level, detail::joinForLog(pieces));
  }
}

/// `logFormatted` held back in `held`, or written at once when `held` is null.
template <class... Args>
void logFormattedTo(HeldLines* held, Level level, std::string_view format, const Args&... values) {
  if (held == nullptr) {
    logFormatted(level, format, values...);
  } else if (level <= logLevel()) {
    const std::vector<detail::Piece> pieces{detail::piece(values)...};
    detail::holdLevelled(*held, level, detail::format(format, pieces));
  }
}

/// A plain line on standard error: the values separated by single spaces.
template <class... Args> void plainLine(const Args&... values) {
  const detail::Piece pieces[] = {detail::piece(values)...};
  detail::writePlain(detail::joinWithSpaces(pieces), true);
}

/// A formatted plain line; a line feed is appended unless the message ends with one.
template <class... Args> void plainLinef(std::string_view format, const Args&... values) {
  const std::vector<detail::Piece> pieces{detail::piece(values)...};
  detail::writePlain(detail::format(format, pieces), false);
}

/// `plainLine` held back in `held`, or written at once when `held` is null.
template <class... Args> void plainLineTo(HeldLines* held, const Args&... values) {
  const detail::Piece pieces[] = {detail::piece(values)...};
  if (held == nullptr)
    detail::writePlain(detail::joinWithSpaces(pieces), true);
  else
    detail::holdPlain(*held, detail::joinWithSpaces(pieces), true);
}

/// `plainLinef` held back in `held`, or written at once when `held` is null.
template <class... Args>
void plainLinefTo(HeldLines* held, std::string_view format, const Args&... values) {
  const std::vector<detail::Piece> pieces{detail::piece(values)...};
  if (held == nullptr)
    detail::writePlain(detail::format(format, pieces), false);
  else
    detail::holdPlain(*held, detail::format(format, pieces), false);
}

} // namespace platform
