/*
 * Walks the text once. Printable ASCII is copied. A multibyte UTF-8 sequence is copied whole
 * unless it encodes a C1 control. Every other byte, including each byte of a C1 sequence, goes
 * through append_escaped as "\xNN".
 */
#include "common/shown_text.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8.h"

namespace ruri {
namespace {

void append_escaped(std::string& shown, std::string_view bytes) {
  for (unsigned char c : bytes) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    shown += escaped;
  }
}

// U+0080 to U+009F: CSI and the other 8-bit controls that terminals may act on.
bool is_c1_control(std::string_view sequence) {
  return sequence.size() == 2 && static_cast<uint8_t>(sequence[0]) == 0xC2 && static_cast<uint8_t>(sequence[1]) < 0xA0;
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    auto c = static_cast<uint8_t>(text[at]);
    if (c >= 0x20 && c < 0x7f) {
      shown.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    size_t length = c < 0x80 ? 1 : utf8_sequence_length(text, at);
    // A length of 0 marks a byte that starts no valid sequence. It is escaped alone and scanning
    // resumes at the next byte, so a bad lead byte never swallows the valid bytes after it.
    std::string_view sequence = text.substr(at, length == 0 ? 1 : length);
    if (c >= 0x80 && length > 0 && !is_c1_control(sequence)) shown.append(sequence);
    else append_escaped(shown, sequence);
    at += sequence.size();
  }
  return shown;
}

}  // namespace ruri
