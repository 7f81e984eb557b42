/*
 * Tests json::decode, which fills a struct through the field table returned by its static
 * jsonFields, and json::parse, which builds a generic Node tree. A decode result fails in one of
 * two ways. If the body is not JSON, wellFormed is false and nothing is filled. If a value is of
 * the wrong kind, the result is well formed but not ok, the field keeps its value, decoding goes
 * on, and only the first mismatch is reported. Keys match exactly first, then ignoring case in
 * table order, and later duplicates apply over earlier ones.
 */
#include "platform/json_read.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::json::decode;
using DecodeResult = platform::Result<void>;
using platform::json::wellFormed;

/// The error text of a decoding, empty after a success.
std::string why(const DecodeResult& r) {
  // An empty string on success lets tests compare the whole message against "" or an expected
  // text.
  return r.ok() ? std::string() : r.error().message();
}
using platform::json::Fields;
using platform::json::Node;

struct Inner {
  std::string ID;
  std::string Name;
  // The function-local static is built once, on first use, and is then shared by every decode of
  // this type.
  static const Fields<Inner>& jsonFields() {
    static const Fields<Inner> fields{{"id", &Inner::ID}, {"name", &Inner::Name}};
    return fields;
  }
  bool operator==(const Inner&) const = default;
};

// Has one field for each kind of value the tests exercise. The table key "apiHost" differs from
// the member APIHost only by case, which the key-matching test relies on.
struct Outer {
  std::string Text;
  std::int64_t Count = 0;
  bool Flag = false;
  platform::Timestamp At;
  Inner Nested;
  std::vector<std::string> Texts;
  std::vector<Inner> Items;
  Node Any;
  std::vector<Node> Anys;
  std::string APIHost;
  static const Fields<Outer>& jsonFields() {
    static const Fields<Outer> fields{
        {"text", &Outer::Text},       {"count", &Outer::Count},   {"flag", &Outer::Flag},
        {"at", &Outer::At},           {"nested", &Outer::Nested}, {"texts", &Outer::Texts},
        {"items", &Outer::Items},     {"any", &Outer::Any},       {"anys", &Outer::Anys},
        {"apiHost", &Outer::APIHost},
    };
    return fields;
  }
};

// Two keys that differ only by case: a key matching neither exactly goes to the first.
struct CaseTwins {
  std::string Upper;
  std::string Lower;
  static const Fields<CaseTwins>& jsonFields() {
    static const Fields<CaseTwins> fields{{"Key", &CaseTwins::Upper}, {"key", &CaseTwins::Lower}};
    return fields;
  }
};

// Every field except APIHost gets a non-default value, so the null test can tell a kept value from
// a reset one.
Outer filledOuter() {
  Outer o;
  o.Text = "kept";
  o.Count = 7;
  o.Flag = true;
  o.At = *platform::parseRfc3339("2024-05-06T07:08:09Z");
  o.Nested = {"n1", "nested"};
  o.Texts = {"a"};
  o.Items = {{"i1", "item"}};
  o.Any = Node{std::string("any")};
  o.Anys = {Node{1.0}};
  return o;
}

// Any syntax error refuses the whole body before a field is set. This holds even when the body
// starts with a valid "text" member, as in the truncated case, or is a good object followed by a
// second one.
TEST(JsonDecode, BodyThatIsNotJsonFillsNothing) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"html page", "<html><body>502 Bad Gateway</body></html>"},
      {"plain text", "Unauthorized"},
      {"empty", ""},
      {"truncated", R"({"text":"new","count":3,"items":[{"id":"x"})"},
      {"two texts", R"({"text":"new"} {"text":"other"})"},
      {"trailing comma", R"({"text":"new",})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outer o;
    o.Text = "before";
    const DecodeResult r = decode(c.body, o);
    EXPECT_FALSE(wellFormed(r));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(why(r).rfind("json: body is not valid JSON", 0), 0u) << why(r);
    EXPECT_EQ(o.Text, "before");
    EXPECT_EQ(o.Count, 0);
    EXPECT_TRUE(o.Items.empty());
  }
}

TEST(JsonDecode, KeysMatchExactlyThenIgnoringCaseInTableOrder) {
  // Every spelling lands in APIHost: one exactly, the others by case-insensitive match.
  for (const char* key : {"apiHost", "APIHOST", "ApiHost", "apihost"}) {
    SCOPED_TRACE(key);
    Outer o;
    const DecodeResult r = decode(std::string("{\"") + key + "\":\"https://api.example\"}", o);
    EXPECT_TRUE(r.ok()) << why(r);
    EXPECT_EQ(o.APIHost, "https://api.example");
  }

  // "KEY" matches neither table key exactly, so it goes to the first entry, "Key". In the last
  // case "kEy" fills Upper while the exact "key" still fills Lower.
  const struct {
    const char* body;
    const char* upper;
    const char* lower;
  } twins[] = {
      {R"({"Key":"u"})", "u", ""},
      {R"({"key":"l"})", "", "l"},
      {R"({"KEY":"first"})", "first", ""},
      {R"({"kEy":"first","key":"l"})", "first", "l"},
  };
  for (const auto& c : twins) {
    SCOPED_TRACE(c.body);
    CaseTwins t;
    EXPECT_TRUE(decode(c.body, t).ok());
    EXPECT_EQ(t.Upper, c.upper);
    EXPECT_EQ(t.Lower, c.lower);
  }
}

// The unknown key's value is skipped whole, so the mistyped "count" inside it never reaches
// Outer::Count and no error is reported.
TEST(JsonDecode, UnknownKeysAreSkippedWithTheirWholeValue) {
  Outer o;
  const DecodeResult r = decode(
      R"({"other":{"text":"inner","count":"x","deep":[1,{"a":null}]},"text":"outer","more":[true]})",
      o);
  EXPECT_TRUE(r.ok()) << why(r);
  EXPECT_EQ(o.Text, "outer");
  EXPECT_EQ(o.Count, 0);
}

// null leaves scalars, the timestamp and the nested record as they were, but empties the lists and
// the Node fields.
TEST(JsonDecode, NullKeepsScalarsAndRecordsAndEmptiesListsAndAnyValues) {
  Outer o = filledOuter();
  const Outer before = o;
  const DecodeResult r = decode(
      R"({"text":null,"count":null,"flag":null,"at":null,"nested":null,"texts":null,"items":null,"any":null,"anys":null})",
      o);
  EXPECT_TRUE(r.ok()) << why(r);
  EXPECT_EQ(o.Text, before.Text);
  EXPECT_EQ(o.Count, before.Count);
  EXPECT_EQ(o.Flag, before.Flag);
  EXPECT_EQ(o.At, before.At);
  EXPECT_EQ(o.Nested, before.Nested);
  EXPECT_TRUE(o.Texts.empty());
  EXPECT_TRUE(o.Items.empty());
  EXPECT_TRUE(o.Any.isNull());
  EXPECT_TRUE(o.Anys.empty());
}

// A refused integer leaves Count at 0, and the "text" after it still decodes. Refused values
// include those past INT64_MAX or below INT64_MIN, any fraction (even "1.0"), any exponent, and
// other kinds. "-0" is taken as 0.
TEST(JsonDecode, IntegersTakeOnlyWholeNumbersWithinSixtyFourBits) {
  const struct {
    const char* value;
    bool accepted;
    std::int64_t expected;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"18446744073709551616", false, 0},
      {"-9223372036854775809", false, 0},
      {"123456789012345678901234567890", false, 0},
      {"1.5", false, 0},
      {"1.0", false, 0},
      {"2e3", false, 0},
      {"1E2", false, 0},
      {"\"12\"", false, 0},
      {"true", false, 0},
      {"[1]", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Outer o;
    const DecodeResult r = decode(std::string(R"({"count":)") + c.value + R"(,"text":"after"})", o);
    EXPECT_TRUE(wellFormed(r)) << why(r);
    EXPECT_EQ(r.ok(), c.accepted) << why(r);
    EXPECT_EQ(o.Count, c.expected);
    EXPECT_EQ(o.Text, "after");
    if (!c.accepted) {
      EXPECT_NE(why(r).find(R"(into field "count" of type integer)"), std::string::npos) << why(r);
    }
  }
}

TEST(JsonDecode, MismatchKeepsTheFieldGoesOnAndReportsTheFirst) {
  const struct {
    const char* name;
    const char* body;
    const char* error;
  } cases[] = {
      {"number for text", R"({"text":5,"flag":true})",
       R"(json: cannot decode number into field "text" of type text)"},
      {"string for bool", R"({"flag":"true","text":"t"})",
       R"(json: cannot decode string into field "flag" of type boolean)"},
      {"object for text list", R"({"texts":{"a":"b"},"text":"t"})",
       R"(json: cannot decode object into field "texts" of type list of text)"},
      {"array for record", R"({"nested":["x"],"text":"t"})",
       R"(json: cannot decode array into field "nested" of type record)"},
      {"nested field", R"({"items":[{"id":"a"},{"id":1}],"text":"t"})",
       R"(json: cannot decode number into field "items[1].id" of type text)"},
      {"first of two", R"({"nested":{"name":false},"count":"1","text":"t"})",
       R"(json: cannot decode boolean into field "nested.name" of type text)"},
  };
  // In "first of two", nested.name fails before count does, and only that first message is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outer o;
    const DecodeResult r = decode(c.body, o);
    EXPECT_TRUE(wellFormed(r));
    EXPECT_EQ(why(r), c.error);
    // Every body sets text to "t" or flag to true after its mismatch, so this holds only if
    // decoding carried on.
    EXPECT_TRUE(o.Text == "t" || o.Flag) << "decoding stopped at the mismatch";
  }

  // Top level of another kind than an object; null is no error.
  Outer o;
  // A top-level array has no field path, so the message names the record itself.
  EXPECT_EQ(why(decode("[1,2]", o)), "json: cannot decode array into the record");
  EXPECT_TRUE(decode("null", o).ok());
}

TEST(JsonDecode, NestedRecordsAndLists) {
  Outer o;
  const DecodeResult r = decode(R"({
    "nested": {"id": "n", "name": "Nest", "extra": 1},
    "texts": ["a", "b\n\u00e9\"", null, 3, "e"],
    "items": [{"id": "1", "name": "one"}, null, "bad", {"id": "4", "name": 4}],
    "anys": [{"attributes": {"type": "T"}, "Id": "x"}, 2]
  })",
                                o);
  EXPECT_TRUE(wellFormed(r));
  EXPECT_EQ(why(r), R"(json: cannot decode number into field "texts[3]" of type text)");
  EXPECT_EQ(o.Nested, (Inner{"n", "Nest"}));
  EXPECT_EQ(o.Texts, (std::vector<std::string>{"a", "b\n\xC3\xA9\"", "", "", "e"}));
  // Elements keep their positions; the last one holds what could be filled.
  EXPECT_EQ(o.Items, (std::vector<Inner>{{"1", "one"}, {}, {}, {"4", ""}}));
  ASSERT_EQ(o.Anys.size(), 2u);
  ASSERT_NE(o.Anys[0].find("attributes"), nullptr);
  EXPECT_EQ(*o.Anys[0].find("attributes")->find("type"), Node{std::string("T")});
  EXPECT_EQ(o.Anys[1], Node{2.0});
}

// The offset is stored, not applied. The hour stays 14 whatever the offset; +02:00 is kept as 7200
// seconds and -05:30 as -19800. The fraction .25 becomes 250000000 ns. A refused value leaves At
// equal to zeroTimestamp.
TEST(JsonDecode, Timestamps) {
  const struct {
    const char* name;
    const char* value;
    bool accepted;
    int hour;
    int nanosecond;
    int offsetSeconds;
  } cases[] = {
      {"offset keeps wall clock", R"("2024-03-10T14:05:06+02:00")", true, 14, 0, 7200},
      {"negative offset", R"("2024-03-10T14:05:06-05:30")", true, 14, 0, -19800},
      {"Z is UTC", R"("2024-03-10T14:05:06Z")", true, 14, 0, 0},
      {"fraction", R"("2024-03-10T14:05:06.25Z")", true, 14, 250000000, 0},
      {"empty string", R"("")", false, 0, 0, 0},
      {"no offset", R"("2024-03-10T14:05:06")", false, 0, 0, 0},
      {"number", "1710079506", false, 0, 0, 0},
      {"object", R"({"t":"2024-03-10T14:05:06Z"})", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outer o;
    const DecodeResult r = decode(std::string(R"({"at":)") + c.value + R"(,"text":"after"})", o);
    EXPECT_TRUE(wellFormed(r));
    EXPECT_EQ(o.Text, "after");
    if (!c.accepted) {
      EXPECT_EQ(o.At, platform::zeroTimestamp());
      EXPECT_NE(why(r).find(R"(into field "at" of type timestamp)"), std::string::npos) << why(r);
      continue;
    }
    EXPECT_TRUE(r.ok()) << why(r);
    EXPECT_EQ(o.At.year, 2024);
    EXPECT_EQ(o.At.day, 10);
    EXPECT_EQ(o.At.hour, c.hour);
    EXPECT_EQ(o.At.minute, 5);
    EXPECT_EQ(o.At.nanosecond, c.nanosecond);
    EXPECT_EQ(o.At.offsetSeconds, c.offsetSeconds);
  }
}

// Oversized integers do not make a body malformed. The unknown "other" is skipped, Node fields
// hold the nearest double, and count still decodes afterwards.
TEST(JsonDecode, IntegersBeyondSixtyFourBitsAreStillJson) {
  Outer o;
  const DecodeResult r =
      decode(R"({"text":"123456789012345678901234567890","other":-99999999999999999999,)"
             R"("any":123456789012345678901234567890,"anys":[1e2,18446744073709551616],"count":7})",
             o);
  EXPECT_TRUE(r.ok()) << why(r);
  EXPECT_EQ(o.Text, "123456789012345678901234567890");
  EXPECT_EQ(o.Any, Node{1.2345678901234568e29});
  EXPECT_EQ(o.Anys, (std::vector<Node>{Node{100.0}, Node{18446744073709551616.0}}));
  EXPECT_EQ(o.Count, 7);

  // Numbers that are not JSON stay refused.
  for (const char* body : {R"({"count":01})", R"({"count":1.})", R"({"count":-})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(wellFormed(decode(body, o)));
  }
}

// Invalid UTF-8 and unpaired surrogate escapes become U+FFFD instead of failing. The three-byte
// encoded surrogate gives three replacements, while a valid escaped pair joins into one four-byte
// character.
TEST(JsonDecode, BadTextsReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"invalid byte",
       "{\"text\":\"a\xFF"
       "b\"}",
       "a" + fffd + "b"},
      {"truncated sequence", "{\"text\":\"\xC3\"}", fffd},
      {"encoded surrogate", "{\"text\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},
      {"lone high surrogate escape", R"({"text":"x\ud800y"})", "x" + fffd + "y"},
      {"lone low surrogate escape", R"({"text":"\udc00"})", fffd},
      {"escaped backslash before u", R"({"text":"\\ud800"})", "\\ud800"},
      {"surrogate pair", R"({"text":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"with a big integer too", "{\"text\":\"\xFF\",\"other\":99999999999999999999}", fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outer o;
    const DecodeResult r = decode(c.body, o);
    EXPECT_TRUE(r.ok()) << why(r);
    EXPECT_EQ(o.Text, c.text);
  }
  Outer o;
  EXPECT_FALSE(wellFormed(decode("{\"text\":\"a\"\xFF}", o))) << "a bad byte outside a string";
}

// Duplicates apply in order onto the current value. The second "nested" sets only name, so id "a"
// from the first survives, while "texts" is replaced whole. "COUNT" matches count by case and wins
// as the later key.
TEST(JsonDecode, LaterDuplicateKeysApplyOverEarlierOnes) {
  Outer o;
  const DecodeResult r = decode(R"({"text":"first","text":"second",)"
                                R"("nested":{"id":"a","name":"A"},"nested":{"name":"B"},)"
                                R"("texts":["x","y"],"texts":["z"],"count":1,"COUNT":2})",
                                o);
  EXPECT_TRUE(r.ok()) << why(r);
  EXPECT_EQ(o.Text, "second");
  EXPECT_EQ(o.Nested, (Inner{"a", "B"}));
  EXPECT_EQ(o.Texts, std::vector<std::string>{"z"});
  EXPECT_EQ(o.Count, 2);
}

// parse keeps every member in order, repeated keys included, and stores every number as a double,
// so -3 becomes -3.0.
TEST(JsonParse, BuildsATreeWithEveryNumberAsDouble) {
  const platform::Result<Node> tree =
      platform::json::parse(R"({"b":1,"a":[true,null,"s",2.5,-3],"b":{"c":{}}})");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  const Node expected{Node::Object{
      {"b", Node{1.0}},
      {"a",
       Node{Node::Array{Node{true}, Node{nullptr}, Node{std::string("s")}, Node{2.5}, Node{-3.0}}}},
      {"b", Node{Node::Object{{"c", Node{Node::Object{}}}}}},
  }};
  EXPECT_EQ(*tree, expected);
  ASSERT_NE(tree->find("b"), nullptr);
  EXPECT_NE(tree->find("b")->find("c"), nullptr) << "find gives the last member of a repeated key";
  EXPECT_EQ(tree->find("missing"), nullptr);

  const platform::Result<Node> broken = platform::json::parse("{\"a\":");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("json: body is not valid JSON", 0), 0u)
      << broken.error().message();
}

// Three threads decode the same body, over 256 KiB, each into its own Outer. The jthreads join
// when the inner block ends, so the checks run only after every decode has finished.
TEST(Decode, LargeDocumentsDecodedOnSeveralThreadsAtOnceComeOutWhole) {
  // Past 256 KiB a document is parsed with a parser of its own, one at a time; a
  // repaired one (a lone surrogate) too.
  struct Case {
    const char* name;
    const char* lastName;
    const char* expected;
  };
  const Case cases[] = {{"valid", "last", "last"}, {"repaired", "\\ud800", "\xef\xbf\xbd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = R"({"count":40000,"items":[)";
    for (int i = 0; i < 40'000; ++i)
      body += R"({"id":"id-)" + std::to_string(i) + R"(","name":"name"},)";
    body += R"({"id":"end","name":")" + std::string(c.lastName) + R"("}]})";
    ASSERT_GT(body.size(), std::size_t{256} << 10);
    std::vector<Outer> decoded(3);
    std::vector<std::string> errors(3);
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < decoded.size(); ++t)
        threads.emplace_back([&, t] { errors[t] = why(decode(body, decoded[t])); });
    }
    for (std::size_t t = 0; t < decoded.size(); ++t) {
      EXPECT_EQ(errors[t], "");
      // 40,000 generated items plus the final "end" item give 40,001.
      ASSERT_EQ(decoded[t].Items.size(), 40'001u);
      EXPECT_EQ(decoded[t].Items[39'999], (Inner{"id-39999", "name"}));
      EXPECT_EQ(decoded[t].Items.back(), (Inner{"end", c.expected}));
    }
  }
}

} // namespace
