/*
 * Parses JSON bodies with simdjson's DOM parser. When the parser refuses a body for bad UTF-8,
 * integers beyond 64 bits or unpaired surrogate escapes, the text is rewritten and parsed again.
 * withParser picks the parser: one reused per thread for small bodies, or a fresh one under a
 * mutex for large ones. The parsed tree then either becomes a generic Node (parse) or fills a
 * record described by a RecordInfo (detail::decode). For the record, RecordDecoder tracks the path
 * of the member it is in, so the first type mismatch can be named.
 */
#include "platform/json_read.hpp"

#include <charconv>
#include <mutex>
#include <simdjson.h>

#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace platform::json {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// ---- Repairs of bodies that are JSON but that the parser refuses ----

// Replaces every byte that is not part of a valid UTF-8 sequence by U+FFFD.
bool sanitiseUtf8(std::string_view body, std::string& out) {
  std::string result;
  // The padding capacity lets simdjson parse the string without copying it into a padded buffer.
  result.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  bool changed = false;
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t length = detail::utf8SequenceLength(body.substr(i));
    // Each byte that starts no valid sequence becomes the three bytes of U+FFFD, so the text can
    // grow; the next byte is then examined on its own.
    if (length == 0) {
      result += "\xEF\xBF\xBD";
      changed = true;
      ++i;
    } else {
      result.append(body, i, length);
      i += length;
    }
  }
  out = std::move(result);
  return changed;
}

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// An integer token (no fraction, no exponent) outside the 64-bit ranges.
bool isOversizedInteger(std::string_view token) {
  // A token with '.', 'e' or 'E' is never widened, so the lone e of true or false, which also
  // forms a token here, is left alone.
  if (token.find_first_of(".eE") != std::string_view::npos)
    return false;
  const bool negative = !token.empty() && token[0] == '-';
  const std::string_view digits = token.substr(negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Out of range for 64 unsigned bits, whatever the sign.
  if (ec == std::errc::result_out_of_range)
    return true;
  // A negative magnitude fits int64 up to 2^63, so -9223372036854775808 is kept and
  // -9223372036854775809 is widened. A token that from_chars cannot read whole, such as 1-2, is
  // left alone.
  return ec == std::errc() && end == digits.data() + digits.size() && negative &&
         magnitude > std::uint64_t{1} << 63;
}

// Calls `visit(position)` for every index of `body` outside string literals.
template <class Visit> void forEachOutsideStrings(std::string_view body, Visit visit) {
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (inString) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else {
      // visit returns the last index it consumed; the loop's ++i continues after it.
      i = visit(i);
    }
  }
}

// Rewrites integers beyond 64 bits as floating-point numbers ("…0" -> "…0.0").
bool widenOversizedIntegers(std::string_view body, std::string& out) {
  std::string result;
  result.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  std::size_t copied = 0;
  forEachOutsideStrings(body, [&](std::size_t i) {
    if (!isNumberChar(body[i]))
      return i;
    std::size_t end = i;
    while (end < body.size() && isNumberChar(body[end]))
      ++end;
    if (isOversizedInteger(body.substr(i, end - i))) {
      // Copies everything up to the end of the integer, then adds ".0": 123456789012345678901
      // becomes 123456789012345678901.0.
      result.append(body, copied, end - copied);
      result += ".0";
      copied = end;
    }
    // Resumes after the whole run of number characters, so a run is never visited from its middle.
    return end - 1;
  });
  // copied stays 0 only when nothing was widened, since a widened token ends at index 1 or later.
  if (copied == 0)
    return false;
  result.append(body, copied);
  out = std::move(result);
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escapedUnit(std::string_view body, std::size_t at) {
  // Needs all six characters; the result is the 16-bit unit of the four hex digits.
  if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u')
    return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hexValue(body[k]);
    if (digit < 0)
      return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Replaces "\uXXXX" escapes of unpaired surrogates by "\ufffd" (same length).
bool replaceLoneSurrogates(std::string_view body, std::string& out) {
  std::string result(body);
  result.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  bool changed = false;
  bool inString = false;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (!inString) {
      inString = result[i] == '"';
      continue;
    }
    if (result[i] == '"') {
      inString = false;
      continue;
    }
    if (result[i] != '\\')
      continue;
    const int unit = escapedUnit(result, i);
    // Any other escape, such as \" or \\, is two characters; skipping the second keeps an escaped
    // quote or backslash from being read again.
    if (unit < 0) {
      ++i; // a two-character escape
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = high ? escapedUnit(result, i + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      // A high surrogate followed by a low one is a valid pair, so both escapes, 12 characters,
      // are skipped with the loop's ++i.
      i += 11;
    } else if (high || low) {
      // A lone half is replaced in place by an escape of the same length, so indexes already
      // walked stay valid.
      result.replace(i, 6, "\\ufffd");
      changed = true;
      i += 5;
    } else {
      i += 5;
    }
  }
  out = std::move(result);
  return changed;
}

// Reused for every small document of a thread; its capacity grows to the largest one and is kept.
thread_local simdjson::dom::parser threadParser;

/// From this size a document gets a parser of its own, one such document at a time: a
/// parser's working space is several times its largest document, and is kept until it
/// is destroyed.
constexpr std::size_t kLargeDocumentBytes = std::size_t{256} << 10;
std::mutex largeDocuments;

/// Calls `use` with a parser fit for a document of `bytes`, and returns what it returns.
template <class Use> auto withParser(std::size_t bytes, Use use) {
  // The boundary is exclusive: a body of exactly 262144 bytes takes the large path.
  if (bytes < kLargeDocumentBytes)
    return use(threadParser);
  const std::lock_guard oneAtATime(largeDocuments);
  // Declared after the lock, so the parser, with every element use read from it, is destroyed
  // before the lock is released.
  simdjson::dom::parser parser;
  return use(parser);
}

// Parses `body`, repairing once each kind of refusal that valid JSON can meet.
simdjson::error_code parseRepairing(simdjson::dom::parser& parser, std::string_view body,
                                    std::string& repaired, element& root) {
  simdjson::error_code error = parser.parse(body.data(), body.size()).get(root);
  // Each kind of repair runs at most once. The loop ends with the error when a refusal is of a
  // kind already repaired, when it is of another kind, or when a repair changes nothing.
  bool utf8Tried = false;
  bool numbersTried = false;
  bool stringsTried = false;
  std::string_view current = body;
  while (error != simdjson::SUCCESS) {
    bool changed = false;
    if (error == simdjson::UTF8_ERROR && !utf8Tried) {
      utf8Tried = true;
      changed = sanitiseUtf8(current, repaired);
    } else if (error == simdjson::NUMBER_ERROR && !numbersTried) {
      numbersTried = true;
      changed = widenOversizedIntegers(current, repaired);
    } else if (error == simdjson::STRING_ERROR && !stringsTried) {
      stringsTried = true;
      changed = replaceLoneSurrogates(current, repaired);
    }
    if (!changed)
      return error;
    // Repairs stack, the next one reading this one's output. Each repair builds into a local
    // string and moves it into repaired only at its end, which lets it read current while current
    // views repaired.
    current = repaired;
    // The std::string overload can use the padding the repairs reserved.
    error = parser.parse(repaired).get(root);
  }
  return error;
}

std::string notJsonMessage(simdjson::error_code error) {
  return std::string("json: body is not valid JSON: ") + simdjson::error_message(error);
}

// ---- Tree ----

Node toNode(element value) {
  switch (value.type()) {
  case element_type::NULL_VALUE:
    return Node{nullptr};
  case element_type::BOOL:
    return Node{bool(value.get_bool())};
  case element_type::INT64:
    // Every number becomes a double, so integers beyond 2^53 may be rounded.
    return Node{static_cast<double>(std::int64_t(value.get_int64()))};
  case element_type::UINT64:
    return Node{static_cast<double>(std::uint64_t(value.get_uint64()))};
  case element_type::DOUBLE:
    return Node{double(value.get_double())};
  case element_type::STRING:
    return Node{std::string(std::string_view(value.get_string()))};
  case element_type::ARRAY: {
    const simdjson::dom::array array = value.get_array();
    Node::Array items;
    items.reserve(array.size());
    for (element item : array)
      items.push_back(toNode(item));
    return Node{std::move(items)};
  }
  case element_type::OBJECT: {
    const simdjson::dom::object object = value.get_object();
    Node::Object members;
    members.reserve(object.size());
    // Members keep their order and duplicate keys are all kept; Node::find returns the last.
    for (auto [key, member] : object)
      members.emplace_back(std::string(key), toNode(member));
    return Node{std::move(members)};
  }
  }
  // Reached only for a type value outside the enumeration.
  return Node{};
}

// ---- Records ----

using detail::FieldInfo;
using detail::Kind;
using detail::RecordInfo;

const char* jsonTypeName(element_type type) {
  switch (type) {
  case element_type::NULL_VALUE:
    return "null";
  case element_type::BOOL:
    return "boolean";
  // All three numeric types are reported as number.
  case element_type::INT64:
  case element_type::UINT64:
  case element_type::DOUBLE:
    return "number";
  case element_type::STRING:
    return "string";
  case element_type::ARRAY:
    return "array";
  case element_type::OBJECT:
    return "object";
  }
  return "value";
}

const char* kindName(Kind kind) {
  switch (kind) {
  case Kind::Text:
    return "text";
  case Kind::Integer:
    return "integer";
  case Kind::Boolean:
    return "boolean";
  case Kind::Time:
    return "timestamp";
  case Kind::Record:
    return "record";
  case Kind::TextList:
    return "list of text";
  case Kind::RecordList:
    return "list of records";
  case Kind::AnyList:
    return "list";
  case Kind::Any:
  case Kind::Raw:
    return "any";
  }
  return "value";
}

const FieldInfo* matchField(const RecordInfo& info, std::string_view key) {
  // An exact key wins over a case-insensitive match wherever the fields stand: with fields id and
  // ID, the key ID selects ID.
  for (const FieldInfo& field : info.fields)
    if (field.key == key)
      return &field;
  for (const FieldInfo& field : info.fields)
    if (equalsIgnoringCase(field.key, key))
      return &field;
  return nullptr;
}

// Walks a document into a record, remembering where it is for the first mismatch.
class RecordDecoder {
public:
  void decodeRecord(const RecordInfo& info, void* record, simdjson::dom::object object) {
    for (auto [key, value] : object) {
      const FieldInfo* field = matchField(info, key);
      // Keys that no field claims are skipped; a key given twice is decoded twice, the later value
      // overwriting.
      if (field == nullptr)
        continue;
      // The path names the field by its RecordInfo key, not by the spelling found in the document.
      path_.push_back({field->key, noIndex});
      decodeField(*field, field->address(record), value);
      path_.pop_back();
    }
  }

  void mismatch(element_type found, const char* expected) {
    // Only the first mismatch is kept, such as json: cannot decode number into field
    // "items[2].name" of type text. Decoding goes on and later mismatches are dropped.
    if (!error_.empty())
      return;
    error_ = std::string("json: cannot decode ") + jsonTypeName(found);
    if (path_.empty())
      error_ += " into the record";
    else
      error_ += " into field \"" + pathText() + "\" of type " + expected;
  }

  std::string takeError() { return std::move(error_); }

private:
  static constexpr std::size_t noIndex = static_cast<std::size_t>(-1);
  struct Step {
    std::string_view key;
    std::size_t index;
  };

  std::string pathText() const {
    std::string text;
    for (const Step& step : path_) {
      // Key steps hold noIndex and index steps an empty key. The path items, 2, name gives
      // items[2].name, a dot coming only before a key that follows earlier text.
      if (step.index != noIndex) {
        text += '[' + std::to_string(step.index) + ']';
        continue;
      }
      if (!text.empty())
        text += '.';
      text += step.key;
    }
    return text;
  }

  void decodeField(const FieldInfo& field, void* member, element value) {
    const element_type type = value.type();
    // null never mismatches: applyNull runs whatever the field's kind.
    if (type == element_type::NULL_VALUE) {
      applyNull(field, member);
      return;
    }
    switch (field.kind) {
    case Kind::Text:
      if (type == element_type::STRING)
        *static_cast<std::string*>(member) = std::string_view(value.get_string());
      else
        mismatch(type, kindName(field.kind));
      return;
    case Kind::Integer:
      // Only an INT64 element fits; 1.0, or a value above the int64 range that simdjson types
      // UINT64, is a mismatch.
      if (type == element_type::INT64)
        *static_cast<std::int64_t*>(member) = value.get_int64();
      else
        mismatch(type, kindName(field.kind));
      return;
    case Kind::Boolean:
      if (type == element_type::BOOL)
        *static_cast<bool*>(member) = value.get_bool();
      else
        mismatch(type, kindName(field.kind));
      return;
    case Kind::Time:
      decodeTimestamp(*static_cast<Timestamp*>(member), value);
      return;
    case Kind::Record:
      // A nested record is filled in place, so its fields absent from the document keep their
      // values.
      if (type == element_type::OBJECT)
        decodeRecord(field.record(), member, value.get_object());
      else
        mismatch(type, kindName(field.kind));
      return;
    case Kind::Any:
      *static_cast<Node*>(member) = toNode(value);
      return;
    case Kind::Raw:
      // Stores the value's JSON text in compact form.
      static_cast<RawValue*>(member)->json = simdjson::minify(value);
      return;
    case Kind::TextList:
    case Kind::RecordList:
    case Kind::AnyList:
      if (type == element_type::ARRAY)
        decodeList(field, member, value.get_array());
      else
        mismatch(type, kindName(field.kind));
      return;
    }
  }

  static void applyNull(const FieldInfo& field, void* member) {
    // Lists are emptied and Any is reset; text, integer, boolean, timestamp, record and raw fields
    // keep their values.
    switch (field.kind) {
    case Kind::TextList:
      static_cast<std::vector<std::string>*>(member)->clear();
      return;
    case Kind::RecordList:
      field.clearList(member);
      return;
    case Kind::AnyList:
      static_cast<std::vector<Node>*>(member)->clear();
      return;
    case Kind::Any:
      *static_cast<Node*>(member) = Node{};
      return;
    default:
      return;
    }
  }

  void decodeTimestamp(Timestamp& target, element value) {
    if (value.type() == element_type::STRING) {
      // A string that parseRfc3339 rejects is a mismatch too, reported as a string.
      if (std::optional<Timestamp> parsed = parseRfc3339(std::string_view(value.get_string()))) {
        target = std::move(*parsed);
        return;
      }
    }
    mismatch(value.type(), "timestamp");
  }

  // A list is replaced as a whole; an element that does not fit keeps its place
  // with an empty value (a record element keeps what could be filled).
  void decodeList(const FieldInfo& field, void* member, simdjson::dom::array array) {
    switch (field.kind) {
    case Kind::TextList: {
      auto& list = *static_cast<std::vector<std::string>*>(member);
      list.clear();
      list.reserve(array.size());
      for (element item : array) {
        std::string& text = list.emplace_back();
        // A null element stays an empty string without error; any other non-string records the
        // mismatch at its index.
        if (item.type() == element_type::STRING)
          text = std::string_view(item.get_string());
        else if (item.type() != element_type::NULL_VALUE)
          elementMismatch(list.size() - 1, item.type(), "text");
      }
      return;
    }
    case Kind::AnyList: {
      auto& list = *static_cast<std::vector<Node>*>(member);
      list.clear();
      list.reserve(array.size());
      for (element item : array)
        list.push_back(toNode(item));
      return;
    }
    default: {
      // The remaining kind is a list of records. Each element is appended first, so a null or
      // mismatching item still takes its place with a default record.
      field.clearList(member);
      std::size_t index = 0;
      for (element item : array) {
        void* target = field.appendElement(member);
        path_.push_back({{}, index});
        if (item.type() == element_type::OBJECT)
          decodeRecord(field.record(), target, item.get_object());
        else if (item.type() != element_type::NULL_VALUE)
          mismatch(item.type(), "record");
        path_.pop_back();
        ++index;
      }
      return;
    }
    }
  }

  void elementMismatch(std::size_t index, element_type found, const char* expected) {
    path_.push_back({{}, index});
    mismatch(found, expected);
    path_.pop_back();
  }

  std::vector<Step> path_;
  std::string error_;
};

} // namespace

const Node* Node::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&value);
  if (object == nullptr)
    return nullptr;
  // Searched from the end, so of duplicate keys the last one wins.
  for (auto it = object->rbegin(); it != object->rend(); ++it)
    if (it->first == key)
      return &it->second;
  return nullptr;
}

Result<Node> parse(std::string_view body) {
  return withParser(body.size(), [&](simdjson::dom::parser& parser) -> Result<Node> {
    // A fresh repair buffer for each call; the body itself is never modified.
    std::string repaired;
    element root;
    if (const simdjson::error_code code = parseRepairing(parser, body, repaired, root);
        code != simdjson::SUCCESS)
      return Error(ErrorKind::Unreadable, notJsonMessage(code));
    return toNode(root);
  });
}

namespace detail {

Result<void> decode(std::string_view body, const RecordInfo& info, void* record) {
  return withParser(body.size(), [&](simdjson::dom::parser& parser) -> Result<void> {
    std::string repaired;
    element root;
    if (const simdjson::error_code code = parseRepairing(parser, body, repaired, root);
        code != simdjson::SUCCESS)
      return Error(ErrorKind::Unreadable, notJsonMessage(code));
    RecordDecoder decoder;
    // A null document decodes nothing and succeeds; any other non-object is a mismatch into the
    // record.
    if (root.type() == element_type::OBJECT)
      decoder.decodeRecord(info, record, root.get_object());
    else if (root.type() != element_type::NULL_VALUE)
      decoder.mismatch(root.type(), "record");
    std::string mismatch = decoder.takeError();
    // Fields decoded before the mismatch stay written in the record.
    if (!mismatch.empty())
      return Error(ErrorKind::Invalid, std::move(mismatch));
    return {};
  });
}

} // namespace detail

} // namespace platform::json
