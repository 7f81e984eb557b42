/*
 * Small text codecs over one base64 alphabet: URL and form decoding, base64url decoding, standard
 * base64 encoding, and random strings from a per-thread generator. Both base64 routines use a bit
 * accumulator: bits enter at the low end and leave from the top in groups of 6 or 8.
 */
#include "sandbox/encoding.hpp"

#include <algorithm>
#include <cctype>
#include <random>

namespace sandbox {
namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Called only after isxdigit has passed, so anything that is not a digit is a letter from a to f
// in either case.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

} // namespace

std::string urlDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> form;
  while (!body.empty()) {
    std::string_view pair = body.substr(0, body.find('&'));
    // Drops the pair and its ampersand; min stops at the end when the last pair has no ampersand.
    // For "a=1&b&a=2" the map ends as a="2" and b="".
    body.remove_prefix(std::min(body.size(), pair.size() + 1));
    auto eq = pair.find('=');
    form[urlDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : urlDecode(pair.substr(eq + 1));
  }
  return form;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int pending = 0;
  for (char c : text) {
    std::size_t value = base64Alphabet.find(c == '-' ? '+' : c == '_' ? '/' : c);
    // The URL-safe '-' and '_' are mapped onto the standard alphabet for the lookup, while '+',
    // '/' and '=' are refused.
    if (value == std::string_view::npos || c == '+' || c == '/')
      return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    pending += 6;
    // A byte is emitted whenever 8 bits are pending, and leftover bits are dropped: 3 characters
    // (18 bits) give 2 bytes.
    if (pending >= 8) {
      pending -= 8;
      out += static_cast<char>((bits >> pending) & 0xFFu);
    }
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  unsigned bits = 0;
  int pending = 0;
  for (char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      out += base64Alphabet[(bits >> pending) & 0x3Fu];
    }
  }
  // The final partial group is filled with zero bits: one input byte gives two characters, then
  // "==".
  if (pending > 0)
    out += base64Alphabet[(bits << (6 - pending)) & 0x3Fu];
  while (out.size() % 4 != 0)
    out += '=';
  return out;
}

std::string randomText(std::size_t length, std::string_view alphabet) {
  // Seeded once per thread, so threads never share generator state.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i)
    out += alphabet[pick(generator)];
  return out;
}

std::string randomTrackingId() {
  // 8, 4 and 12 characters of the default alphabet, joined by hyphens.
  return randomText(8) + "-" + randomText(4) + "-" + randomText(12);
}

} // namespace sandbox
