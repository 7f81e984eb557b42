#pragma once
// Writing JSON: one compact writer for every body the system sends.
//
//   platform::json::JsonWriter w;
//   w.beginObject();
//   w.key("text");  w.string("<b>1</b>");   // "\u003cb\u003e1\u003c/b\u003e"
//   w.key("title"); w.string("Résumé");     // accents stay raw UTF-8
//   w.key("n");     w.integer(42);
//   w.key("x");     w.number(0.5);
//   w.key("ok");    w.boolean(true);
//   w.key("none");  w.null();
//   w.key("list");  w.beginArray(); w.integer(1); w.endArray();
//   w.endObject();
//   if (!w.ok()) { /* w.error(): "json: unsupported value: NaN" */ }
//   std::string body = w.take();  // {"text":"\u003cb...","title":...}
//
// Members are written in the order the caller gives them; commas and colons are
// placed by the writer. Strings: `"` and `\` escaped; control characters as \n, \r,
// \t or \u00XX; `<`, `>`, `&`, U+2028 and U+2029 as \u escapes; each invalid UTF-8
// byte as \ufffd; everything else raw. Doubles in their shortest round-trip form,
// plain from 1e-6 to below 1e21 ("3", "-0", "0.5"), else with an exponent of at
// least two digits ("1e+21", "1e-07").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

/// Builds one compact JSON text; the first value that JSON cannot represent puts
/// the writer in an error state, and `take` then returns an empty text.
class JsonWriter {
public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  /// The key of the next object member.
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  /// A double; NaN and infinities set the error state.
  void number(double value);
  void boolean(bool value);
  void null();

  bool ok() const { return error_.empty(); }
  /// The first error ("json: unsupported value: NaN"), empty when none.
  const std::string& error() const { return error_; }
  /// The text written so far (empty after an error); leaves the writer empty.
  std::string take();

private:
  void separate();

  std::string out_;
  std::string error_;
};

/// Appends `text` to `out` as a quoted JSON string, escaped as above.
void appendQuoted(std::string& out, std::string_view text);

namespace detail {
/// Length of the valid UTF-8 sequence that starts `text`, or 0 when its first byte
/// starts none (overlong forms, surrogates and code points beyond U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text);
} // namespace detail

} // namespace platform::json
