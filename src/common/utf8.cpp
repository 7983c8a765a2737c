/*
 * Decodes UTF-8 by the well-formed byte ranges of Unicode, as lossy text, as code points, as one
 * sequence length or as a validity check. sequence_length is the single decoder they all share. It
 * returns a complete sequence's length, or 0 plus the count of bytes to skip, so each caller
 * advances by one or the other and never splits a valid sequence. append_utf8 encodes in the other
 * direction and expects a scalar value.
 */
#include "common/utf8.h"

#include <cstdint>

namespace ruri {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `bytes[at]`, or 0 when none starts
// there; `*valid_prefix` gets the length of its maximal subpart then (at least 1).
size_t sequence_length(std::string_view bytes, size_t at, size_t* valid_prefix) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  uint8_t lead = byte(at);
  size_t needed;
  uint8_t lower = 0x80;
  uint8_t upper = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // Only the second byte gets a narrowed range: E0 needs A0 or more, and ED allows at most 9F.
    // Example: E0 80 fails at the second byte with valid_prefix 1, so the 80 is then read as an
    // invalid lead and gets its own replacement.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    *valid_prefix = 1;
    return 0;
  }
  // valid_prefix counts the lead plus the continuation bytes accepted so far. So E2 82 at the end
  // of input gives 2, and both bytes get one replacement.
  size_t seen = 0;
  while (seen < needed) {
    size_t i = at + 1 + seen;
    if (i >= bytes.size() || byte(i) < lower || byte(i) > upper) {
      *valid_prefix = 1 + seen;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  return 1 + needed;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    // ASCII runs are appended in one step before the next multi-byte sequence is checked.
    size_t run = at;
    while (run < bytes.size() && static_cast<uint8_t>(bytes[run]) < 0x80) ++run;
    text.append(bytes.substr(at, run - at));
    at = run;
    if (at == bytes.size()) break;
    size_t valid_prefix = 0;
    size_t length = sequence_length(bytes, at, &valid_prefix);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(kReplacement);
      at += valid_prefix;
    }
  }
  return text;
}

std::u32string decode_utf8_code_points(std::string_view bytes) {
  std::u32string code_points;
  code_points.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    size_t valid_prefix = 0;
    size_t length = sequence_length(bytes, at, &valid_prefix);
    if (length == 0) {
      code_points.push_back(U'\uFFFD');
      at += valid_prefix;
      continue;
    }
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    // Indexed by length. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is U+00E9.
    static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code_point = byte(at) & kLeadBits[length];
    for (size_t i = at + 1; i < at + length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
    code_points.push_back(code_point);
    at += length;
  }
  return code_points;
}

size_t utf8_sequence_length(std::string_view bytes, size_t at) {
  size_t valid_prefix = 0;
  return sequence_length(bytes, at, &valid_prefix);
}

// Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t valid_prefix = 0;
    size_t length = sequence_length(bytes, at, &valid_prefix);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace ruri
