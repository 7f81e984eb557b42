#include "platform/json_write.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace platform::json {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += hexDigits[(code >> shift) & 0xF];
}

void appendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  case '<':
  case '>':
  case '&':
    appendUnicodeEscape(out, c);
    return;
  default:
    if (c < 0x20)
      appendUnicodeEscape(out, c);
    else
      out += static_cast<char>(c);
  }
}

constexpr bool needsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

/// The bytes copied as they are: ASCII that needs no escape.
constexpr std::array<bool, 256> kPlainBytes = [] {
  // Bytes from 0x80 up stay false, so every non-ASCII byte ends a plain run and goes through the
  // UTF-8 check.
  std::array<bool, 256> plain{};
  for (int c = 0; c < 0x80; ++c)
    plain[static_cast<std::size_t>(c)] = !needsEscape(static_cast<unsigned char>(c));
  return plain;
}();

} // namespace

// Checks the lead byte's range, then that enough continuation bytes (10xxxxxx) follow inside s;
// leads 0xC0, 0xC1 and those above 0xF4 fall through to 0.
std::size_t detail::utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  if (s.empty())
    return 0;
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2))
      return 0;
    // After E0, a second byte below A0 would be an overlong form; after ED, A0 and up would encode
    // a surrogate.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0))
      return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3))
      return 0;
    // After F0, a second byte below 90 is overlong; after F4, 90 and up lies beyond U+10FFFF.
    if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))
      return 0;
    return 4;
  }
  return 0;
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy runs of plain ASCII in one go.
    std::size_t run = i;
    while (run < text.size() && kPlainBytes[static_cast<unsigned char>(text[run])])
      ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == text.size())
      break;
    const auto c = static_cast<unsigned char>(text[i]);
    // An ASCII byte that stopped the run is one that needs an escape.
    if (c < 0x80) {
      appendEscapedAscii(out, c);
      ++i;
      continue;
    }
    const std::size_t length = detail::utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end lines in JavaScript.
      appendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(text[i + 2]) & 1));
      i += 3;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  out += '"';
}

void JsonWriter::separate() {
  // The first value of the text takes no comma.
  if (out_.empty())
    return;
  const char last = out_.back();
  // After an opening bracket or a key's colon, a value starts its container; after a value, '}' or
  // ']', it follows a sibling.
  if (last != '{' && last != '[' && last != ':')
    out_ += ',';
}

void JsonWriter::beginObject() {
  separate();
  out_ += '{';
}

void JsonWriter::endObject() {
  out_ += '}';
}

void JsonWriter::beginArray() {
  separate();
  out_ += '[';
}

void JsonWriter::endArray() {
  out_ += ']';
}

void JsonWriter::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_ += ':';
}

void JsonWriter::string(std::string_view text) {
  separate();
  appendQuoted(out_, text);
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) {
    // Only the first error is kept, and the non-finite value itself is not written.
    if (error_.empty())
      error_ = std::string("json: unsupported value: ") + (std::isnan(value) ? "NaN"
                                                           : value > 0       ? "+Inf"
                                                                             : "-Inf");
    return;
  }
  separate();
  const double magnitude = std::fabs(value);
  // Fixed notation is used for zero and for magnitudes from 1e-6 up to below 1e21; others use
  // scientific, so 1e21 prints as 1e+21. With no precision given, to_chars produces the shortest
  // form that reads back to the same double.
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  out_.append(buffer, result.ptr);
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

std::string JsonWriter::take() {
  // After an error, the partial text is dropped rather than returned.
  std::string text = ok() ? std::move(out_) : std::string();
  out_.clear();
  return text;
}

} // namespace platform::json
