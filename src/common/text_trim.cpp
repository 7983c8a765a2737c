/*
 * Trims White_Space from both ends of UTF-8 text and returns a view into the input, with no copy.
 * Each candidate character is measured by lead_length, decoded by decode_at and tested by
 * is_unicode_white_space. The first character on a side that fails any of these stops trimming
 * there, so invalid bytes act as ordinary characters.
 */
#include "common/text_trim.h"

#include <cstdint>

namespace ruri {

namespace {

// Decodes the sequence of `length` bytes at `text[at]` without checking its
// continuation bytes beyond their marker bits; 0xFFFFFFFF when it is none.
char32_t decode_at(std::string_view text, size_t at, size_t length) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  char32_t code_point;
  if (length == 1 && lead < 0x80) return lead;
  if (length == 2 && (lead & 0xE0) == 0xC0) {
    code_point = lead & 0x1F;
  } else if (length == 3 && (lead & 0xF0) == 0xE0) {
    code_point = lead & 0x0F;
  } else {
    return 0xFFFFFFFF;  // every White_Space character takes 1 to 3 bytes
  }
  for (size_t i = at + 1; i < at + length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0xFFFFFFFF;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return code_point;
}

size_t lead_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = lead_length(static_cast<uint8_t>(text[begin]));
    // A sequence cut off by the end of the text stops trimming.
    if (length == 0 || begin + length > text.size()) break;
    if (!is_unicode_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    size_t length = end - start;
    // A stray continuation byte or a too-short sequence makes the lengths differ, which ends
    // trimming.
    if (lead_length(static_cast<uint8_t>(text[start])) != length) break;
    if (!is_unicode_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ruri
