/*
 * Tests the env-file reader in two layers. parseEnvFile turns text into name/value pairs in file
 * order, expanding references only against earlier lines, and fails the whole file with Invalid or
 * TooLarge. loadEnvFile reads a path, parses it and puts the result into the process environment,
 * leaving variables that are already present alone. The table tests run each row under
 * SCOPED_TRACE so a failure names its row. The fixture shares one temporary path and three FLB_T_
 * variables, and clears them before and after every test so no test sees another's leftovers.
 */
#include "platform/env_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace platform {
namespace {

// One parse row: a label for the trace, the file text, and the expected pairs in the order the
// file defines them.
struct FileCase {
  const char* name;
  std::string content;
  EnvEntries expected;
};

TEST(EnvFile, ParsesLinesIntoDefinitions) {
  // Read together, the rows fix the grammar: a colon before any equals sign is the separator, and
  // an unquoted # starts a comment. In double quotes \n and \r become control characters, while an
  // unknown escape such as \t keeps only its letter ("l2\r\t" gives "l2\rt"). A reference takes
  // only upper-case letters, digits and underscores, so $path and a lone $ stay as written. A
  // reference to a name defined later or never defined becomes empty.
  const FileCase cases[] = {
      {"plain and colon forms", "A=1\nB: 2\nexport C=3\n", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"blank, comment and CRLF lines", "\n   \n# note\n  # indented\nA=1\r\n", {{"A", "1"}}},
      {"last line without line end", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"name trimmed, value trimmed of spaces only", " \tA \t=  x\t ", {{"A", "x\t"}}},
      {"export needs white space after it",
       "exportA=1\nexport\tB=2",
       {{"exportA", "1"}, {"B", "2"}}},
      {"colon before equals is the separator", "A:b=c\nB=c:d", {{"A", "b=c"}, {"B", "c:d"}}},
      {"unquoted value loses its comment", "A=abc#def\nB=x # y", {{"A", "abc"}, {"B", "x"}}},
      {"hash inside quotes survives", "A=\"a#b\"\nB='c#d' # e", {{"A", "a#b"}, {"B", "c#d"}}},
      {"lone apostrophe keeps the rest of the line", "A=it's#1#2", {{"A", "it's#1#2"}}},
      {"single quotes are literal", R"(A='$B \n \\ x')", {{"A", R"($B \n \\ x)"}}},
      {"double-quote escapes", R"(A="l1\nl2\r\t\"\\")", {{"A", "l1\nl2\rt\"\\"}}},
      {"references to earlier lines",
       "A=1\nB=${A}x\nC=$A-$B\nD=$NOPE.",
       {{"A", "1"}, {"B", "1x"}, {"C", "1-1x"}, {"D", "."}}},
      {"reference name runs over A-Z 0-9 _", "AB_C=v\nX=$AB_C-D", {{"AB_C", "v"}, {"X", "v-D"}}},
      {"braces optional independently", "A=1\nB=${A\nC=$A}", {{"A", "1"}, {"B", "1"}, {"C", "1"}}},
      {"later definitions do not count", "B=$A\nA=1", {{"B", ""}, {"A", "1"}}},
      {"lower case and lone dollar stay", "A=$path $ $", {{"A", "$path $ $"}}},
      {"escaped reference stays literal",
       "A=1\nB=\\$A\nC=\"\\${A}\"",
       {{"A", "1"}, {"B", "$A"}, {"C", "${A}"}}},
      {"references in double quotes", "A=1\nB=\"<$A>\"", {{"A", "1"}, {"B", "<1>"}}},
      {"a value ending in a backslash does not escape the next reference",
       "A=x\\\nB=$A$A",
       {{"A", "x\\"}, {"B", "x\\x\\"}}},
      {"one-character value taken unchanged", "A=$\nB=\"", {{"A", "$"}, {"B", "\""}}},
      {"unmatched quote stays", "A=\"abc", {{"A", "\"abc"}}},
      {"repeated name keeps every definition in order", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
  };
  // ASSERT stops at the first row that does not parse, and the trace names that row; later rows
  // are then not checked.
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<EnvEntries> parsed = parseEnvFile(c.content);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(EnvFile, FailsWholeFileOnBadLines) {
  // The limit is 65535 bytes per line, counting a CR but not the LF. "A=" plus 65534 x is 65536
  // bytes. "A=" plus 65533 x plus CR is also 65536.
  const std::pair<const char*, std::string> cases[] = {
      {"line without separator", "A=1\nJUSTANAME\n"},
      {"last line without separator", "A=1\nB"},
      {"line over 65535 bytes", "A=" + std::string(65534, 'x') + "\n"},
      {"carriage return counts toward the limit", "A=" + std::string(65533, 'x') + "\r\n"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const Result<EnvEntries> parsed = parseEnvFile(content);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), ErrorKind::Invalid);
  }
  // The boundary itself is accepted: "A=" plus 65533 x is exactly 65535 bytes before the LF.
  EXPECT_TRUE(parseEnvFile("A=" + std::string(65533, 'x') + "\n").ok());
}

TEST(EnvFile, RefusesValuesThatExpandBeyondOneMebibyte) {
  // 64 KiB doubled line after line: E holds exactly 1 MiB.
  const std::string doubling =
      "A=" + std::string(65533, 'x') + "\n" + "A=${A}yyy\nB=$A$A\nC=$B$B\nD=$C$C\nE=$D$D\n";
  const Result<EnvEntries> exact = parseEnvFile(doubling);
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  // A value of exactly kMaxEnvValueBytes is still accepted, so the limit is inclusive.
  EXPECT_EQ(exact->back().second.size(), kMaxEnvValueBytes);

  struct Case {
    const char* name;
    std::string lines;
    std::string refused;
  };
  const Case cases[] = {
      {"doubled once more", "F=$E$E\n", "F"},
      {"one byte more, in double quotes", "G=\"$E.\"\n", "G"},
      {"nine references on one line", "H=$B$B$B$B$B$B$B$B$B\nI=1\n", "H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<EnvEntries> parsed = parseEnvFile(doubling + c.lines);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), ErrorKind::TooLarge);
    // The French message names the refused variable, so the exact text is part of what is checked.
    EXPECT_EQ(parsed.error().message(),
              "La valeur de '" + c.refused + "' dépasse 1 Mio une fois ses références remplacées");
  }
}

// Every test in one process writes the same fixed path, and TearDown removes it.
class EnvFileLoad : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / "flb-env-file-test.env").string();
    for (const char* name : {"FLB_T_A", "FLB_T_B", "FLB_T_EMPTY"})
      unsetenv(name);
  }
  void TearDown() override {
    std::filesystem::remove(path_);
    for (const char* name : {"FLB_T_A", "FLB_T_B", "FLB_T_EMPTY"})
      unsetenv(name);
  }
  // The temporary ofstream is flushed and closed at the end of the statement, before the loader
  // reads the file.
  void write(const std::string& content) { std::ofstream(path_) << content; }
  std::string path_;
};

// A variable already set keeps its value, even when that value is empty. Only the absent FLB_T_B
// is taken from the file.
TEST_F(EnvFileLoad, EnvironmentWinsAndPresentEmptyVariablesStay) {
  setenv("FLB_T_A", "from-env", 1);
  setenv("FLB_T_EMPTY", "", 1);
  write("FLB_T_A=file\nFLB_T_B=file\nFLB_T_EMPTY=file\n");
  ASSERT_TRUE(loadEnvFile(path_).ok());
  EXPECT_STREQ(std::getenv("FLB_T_A"), "from-env");
  EXPECT_STREQ(std::getenv("FLB_T_B"), "file");
  EXPECT_STREQ(std::getenv("FLB_T_EMPTY"), "");
}

// ${FLB_T_A} resolves only against earlier lines of the file, so it expands to nothing and gives
// "x" even though the environment holds from-env.
TEST_F(EnvFileLoad, ReferencesIgnoreTheProcessEnvironment) {
  setenv("FLB_T_A", "from-env", 1);
  write("FLB_T_B=${FLB_T_A}x\n");
  ASSERT_TRUE(loadEnvFile(path_).ok());
  EXPECT_STREQ(std::getenv("FLB_T_B"), "x");
}

// All or nothing: FLB_T_A on the valid first line stays unset when a later line is broken, so
// values are set only after the whole file parses. In the oversized case, 17 references to a
// 65000-byte value make 1105000 bytes, over 1 MiB. Both a missing path and a directory give
// Unreadable.
TEST_F(EnvFileLoad, InvalidOrMissingFileSetsNothing) {
  write("FLB_T_A=1\nbroken\n");
  EXPECT_EQ(loadEnvFile(path_).error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(std::getenv("FLB_T_A"), nullptr);
  std::string oversized = "FLB_T_A=" + std::string(65000, 'x') + "\nFLB_T_B=";
  for (int i = 0; i < 17; ++i)
    oversized += "$FLB_T_A";
  write(oversized);
  EXPECT_EQ(loadEnvFile(path_).error().kind(), ErrorKind::TooLarge);
  EXPECT_EQ(std::getenv("FLB_T_A"), nullptr);
  EXPECT_EQ(loadEnvFile(path_ + ".missing").error().kind(), ErrorKind::Unreadable);
  EXPECT_EQ(loadEnvFile(std::filesystem::temp_directory_path().string()).error().kind(),
            ErrorKind::Unreadable);
}

} // namespace
} // namespace platform
