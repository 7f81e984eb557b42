/*
 * Checks the JSON writer's output. Strings are quoted with escapes for quotes, backslashes,
 * control characters, HTML characters and the two Unicode line separators, and each byte of
 * ill-formed UTF-8 becomes U+FFFD. Numbers are written in their shortest round-trip form. A NaN or
 * an infinity fails the whole document with a named error and leaves nothing to take. A compact
 * document comes out in call order. Each writer is filled through begin, key, value and end calls,
 * checked with ok() and error(), and emptied by take(), after which it accepts another document.
 */
#include "platform/json_write.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using platform::json::JsonWriter;

// Also asserts ok(), so a number that fails encoding shows the writer's error beside the text
// mismatch.
std::string written(double value) {
  JsonWriter w;
  w.number(value);
  EXPECT_TRUE(w.ok()) << w.error();
  return w.take();
}

TEST(JsonWrite, StringEscapes) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line controls", "\n\r\t", R"("\n\r\t")"},
      {"other controls", std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"html", "<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"accents and emoji raw", "Résumé à jour 🚀", "\"Résumé à jour 🚀\""},
      {"delete and slash raw", "\x7f/", "\"\x7f/\""},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"truncated sequence", "\xc3", R"("\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  // SCOPED_TRACE tags each failure with its case name, since the rows carry no other marker.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonWriter w;
    w.string(c.input);
    EXPECT_EQ(w.take(), c.expected);
  }
}

// The expected texts show where exponent form starts. 1e20 is written in full but 1e21 as 1e+21.
// 1e-6 stays 0.000001 while 1e-7 becomes 1e-07, with a two-digit exponent. -0.0 keeps its sign.
TEST(JsonWrite, NumbersInShortestRoundTripForm) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1234567.0, "1234567"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-07"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(written(c.value), c.expected);
  }
}

// Each case puts the bad value first and a NaN second. The error must name the first failure, and
// the later calls, endObject included, must neither replace that error nor bring back any output.
TEST(JsonWrite, UnrepresentableNumbersFailTheEncoding) {
  const struct {
    double value;
    const char* error;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    JsonWriter w;
    w.beginObject();
    w.key("a");
    w.number(c.value);
    w.key("b");
    w.number(std::nan(""));
    w.endObject();
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.error(), c.error);
    EXPECT_EQ(w.take(), "");
  }
}

// Keys come out in the order written, not sorted. INT64_MIN checks that the most negative 64-bit
// value is written exactly.
TEST(JsonWrite, CompactDocumentInTheGivenOrder) {
  JsonWriter w;
  w.beginObject();
  w.key("Name");
  w.string("x");
  w.key("Quantite__c");
  w.integer(12);
  w.key("big");
  w.integer(INT64_MIN);
  w.key("empty");
  w.beginObject();
  w.endObject();
  w.key("list");
  w.beginArray();
  w.boolean(true);
  w.null();
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.key("k");
  w.boolean(false);
  w.endObject();
  w.number(0.5);
  w.endArray();
  w.key("title");
  w.string("");
  w.endObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.take(), R"({"Name":"x","Quantite__c":12,"big":-9223372036854775808,"empty":{},)"
                      R"("list":[true,null,[],{"k":false},0.5],"title":""})");

  // take() leaves the writer ready for the next document.
  w.beginArray();
  w.endArray();
  EXPECT_EQ(w.take(), "[]");
}

} // namespace
