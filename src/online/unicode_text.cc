/*
 * Trims Unicode white space from both ends of UTF-8 text and counts its characters, decoding one
 * sequence at a time from its lead byte.
 */
#include "online/unicode_text.h"

#include <cstdint>

namespace clv::online {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point starting at `i`, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text yields its lead byte alone with length 1, so every
  // scan still advances.
  if (i + len > s.size()) return {c, 1};
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last character before `end`,
    // never going below `begin`.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    auto [cp, len] = decode_at(text, start);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  // Counts each byte that is not a continuation byte, one per character: "é" (C3 A9) counts as 1.
  for (char c : text) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

}  // namespace clv::online
