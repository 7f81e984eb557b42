/*
 * Small text helpers built on the byte level: ASCII-only case folding feeds the case-blind
 * comparisons, base64url encoding packs bytes into 6-bit groups through a small bit buffer,
 * byteList renders raw bytes as numbers, and writeAll loops over the POSIX write call until every
 * byte is out.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <cstdint>

#include <unistd.h>

namespace platform {
namespace {

// Only A-Z are folded, so bytes of 0x80 and above, such as UTF-8 sequences, pass through
// unchanged.
char lowerAsciiChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerAsciiChar);
  return lower;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal returns false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAsciiChar(x) == lowerAsciiChar(y); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // The size check comes first so that substr cannot hand back a shorter prefix that would compare
  // equal.
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string base64UrlEncode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  // Four characters per three bytes, rounded up with no padding: 5 bytes give (20 + 2) / 3 = 7
  // characters.
  encoded.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const char c : bytes) {
    // Only the low bitCount bits are pending; older bits are shifted out of reach and masked off
    // by the 0x3F below.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    bitCount += 8;
    while (bitCount >= 6) {
      bitCount -= 6;
      encoded += kAlphabet[(bits >> bitCount) & 0x3F];
    }
  }
  // Leftover bits are padded with zeros on the right: one byte 0x4D gives 010011 ('T') and then 01
  // padded to 010000 ('Q'), so "TQ".
  if (bitCount > 0)
    encoded += kAlphabet[(bits << (6 - bitCount)) & 0x3F];
  return encoded;
}

std::string byteList(std::string_view bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return text + "]";
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A call that returns 0 or an error ends the loop with false, leaving the rest of the text
    // unwritten.
    if (written <= 0)
      return false;
    // After a partial write, only the bytes still unwritten are offered again.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

} // namespace platform
