/*
 * Tests the run log: level names, how values join into a message, plain lines on standard error,
 * levelled lines on standard output, and journal priority prefixes. The level and the prefix
 * switches are process-wide state, so each test sets what it needs and restores info and no
 * prefixes at its end. Output is captured from the stream and matched with regular expressions,
 * because each line carries the current date and time.
 */
#include "platform/run_log.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LogLevel, NamesAreCaseInsensitiveAndAnUnknownOneChangesNothing) {
  const std::pair<const char*, Level> cases[] = {
      {"info", Level::Info},        {"WARNING", Level::Warn},    {"warn", Level::Warn},
      {"Disabled", Level::Disable}, {"disable", Level::Disable}, {"Fatal", Level::Fatal},
      {"error", Level::Error},      {"DEBUG", Level::Debug},
  };
  for (const auto& [name, level] : cases) {
    SCOPED_TRACE(name);
    // Each case starts from debug, so reaching the named level shows that setLogLevel changed it.
    // Names match in any case, and both warn/warning and disable/disabled are accepted.
    ASSERT_TRUE(setLogLevel("debug"));
    EXPECT_TRUE(setLogLevel(name));
    EXPECT_EQ(logLevel(), level);
  }
  // Names with spaces, an empty name, a plural and a digit are all refused, and the error level
  // set just before stays in place.
  for (const char* unknown : {"verbose", "info ", " info", "", "warnings", "5"}) {
    SCOPED_TRACE(unknown);
    ASSERT_TRUE(setLogLevel("error"));
    EXPECT_FALSE(setLogLevel(unknown));
    EXPECT_EQ(logLevel(), Level::Error);
  }
  setLogLevel("info");
}

// Turns the values into pieces and joins them as a log message is joined.
std::string messageOf(auto... values) {
  const detail::Piece pieces[] = {detail::piece(values)...};
  return detail::joinForLog(pieces);
}

struct Failure {
  std::string message() const { return "it broke"; }
};

TEST(DefaultTextForm, SpacesOnlyBetweenTwoNonTexts) {
  // Texts join without a space; a space comes only between two non-texts. For example, 1 and 2
  // give "1 2", but "id:" and 7 give "id:7". Bytes print as decimal values in brackets.
  EXPECT_EQ(messageOf("a", "b"), "ab");
  EXPECT_EQ(messageOf(1, 2), "1 2");
  EXPECT_EQ(messageOf("id:", 7, true), "id:7 true");
  EXPECT_EQ(messageOf(Failure{}, std::string("!")), "it broke!");
  EXPECT_EQ(messageOf(Bytes{""}, Bytes{"\x01\xff"}), "[] [1 255]");
  const platform::Timestamp t{2024, 3, 5, 7, 9, 0, 0, 0, "UTC", {}};
  EXPECT_EQ(messageOf("at ", t), "at 2024-03-05 07:09:00 +0000 UTC");
}

TEST(DefaultTextForm, FormatsReplacePlaceholdersInOrder) {
  const std::vector<detail::Piece> pieces{detail::piece("x"), detail::piece(404),
                                          detail::piece(std::string("y"))};
  // %v, %d and %s each take the next piece in order, and %% writes one percent sign.
  EXPECT_EQ(detail::format("'%v' code %d %s 100%%\n", pieces), "'x' code 404 y 100%\n");
}

const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2})";

TEST(PlainLines, CarryDateAndTimeToTheSecond) {
  // The level is disable, yet the plain lines still appear.
  setLogLevel("disable"); // plain lines ignore the level
  testing::internal::CaptureStderr();
  // Unlike the default text form, plain lines put a space between every two values. The trailing
  // space in the second value therefore gives two spaces before x.
  plainLine("[tallowmarsh]", "Failed resp.body: ", "x");
  plainLinef("code %v\n", 500);
  // A format without a final newline gets one added. Plain-line stamps carry seconds, which the
  // pattern's extra :\d{2} matches.
  plainLinef("no newline %v", 1);
  const std::string err = testing::internal::GetCapturedStderr();
  setLogLevel("info");
  EXPECT_TRUE(std::regex_match(
      err, std::regex(stamp + R"(:\d{2} \[tallowmarsh\] Failed resp\.body:  x\n)" + stamp +
                      R"(:\d{2} code 500\n)" + stamp + R"(:\d{2} no newline 1\n)")))
      << err;
}

// Info is hidden at the error level. An inner newline is kept as it is, and a format that already
// ends with a newline still gets another, so an empty line follows.
TEST(LevelledLines, FilterByLevelAndKeepInnerLineFeeds) {
  setLogLevel("error");
  testing::internal::CaptureStdout();
  logMessage(Level::Info, "hidden");
  logMessage(Level::Error, "shown\nsecond line");
  logFormatted(Level::Error, "ends with newline %v\n", 1);
  const std::string out = testing::internal::GetCapturedStdout();
  setLogLevel("info");
  const std::string tag = R"((\x1b\[31m)?\[ERRO\](\x1b\[0m)?)";
  EXPECT_TRUE(std::regex_match(out, std::regex(tag + " " + stamp + " shown\nsecond line\n" + tag +
                                               " " + stamp + " ends with newline 1\n\n")))
      << out;
}

TEST(JournalPriorities, StartEveryLineOfTheStreamsThatReachTheJournal) {
  setLogLevel("debug");
  // Turns on priorities for stdout only. Every stdout line, continuation lines included, starts
  // with its level's number: fatal 2, error 3, warn 4, info 6, debug 7. Stderr stays bare.
  useJournalPriorities(true, false);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const Level level : {Level::Fatal, Level::Error, Level::Warn, Level::Info, Level::Debug})
    logMessage(level, "m");
  logMessage(Level::Error, "body:\n{\"error\":1}");
  plainLine("plain");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  const std::string tag = R"((\x1b\[\d+m)?\[[A-Z]{4}\](\x1b\[0m)?)";
  EXPECT_TRUE(std::regex_match(
      out, std::regex("<2>" + tag + " " + stamp + " m\n<3>" + tag + " " + stamp + " m\n<4>" + tag +
                      " " + stamp + " m\n<6>" + tag + " " + stamp + " m\n<7>" + tag + " " + stamp +
                      " m\n<3>" + tag + " " + stamp + " body:\n<3>\\{\"error\":1\\}\n")))
      << out;
  EXPECT_TRUE(std::regex_match(err, std::regex(stamp + R"(:\d{2} plain\n)"))) << err;

  // Now only stderr is prefixed: each line of a plain line gets <5>, and stdout gets none.
  useJournalPriorities(false, true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logMessage(Level::Error, "m");
  plainLine("plain\nsecond");
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  useJournalPriorities(false, false);
  setLogLevel("info");
  EXPECT_EQ(out.find('<'), std::string::npos) << out;
  EXPECT_TRUE(std::regex_match(err, std::regex("<5>" + stamp + R"(:\d{2} plain\n<5>second\n)")))
      << err;
}

} // namespace
} // namespace platform
