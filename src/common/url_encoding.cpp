/*
 * Percent-encodes single bytes by encode set and decodes "%XX" escapes. in_set tests the sets as a
 * cascade in which each test that falls through adds bytes. As a result userinfo holds everything
 * path holds, and path holds everything query holds.
 */
#include "common/url_encoding.h"

namespace ruri::url_detail {
namespace {

bool in_set(unsigned char b, EncodeSet set) {
  // Controls, DEL and every non-ASCII byte belong to all sets. c0_control holds nothing else, and
  // fragment adds only its own five bytes.
  if (b < 0x20 || b > 0x7E) return true;
  if (set == EncodeSet::c0_control) return false;
  if (set == EncodeSet::fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
  if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
  if (set == EncodeSet::query) return false;
  if (set == EncodeSet::special_query) return b == '\'';
  if (b == '?' || b == '`' || b == '{' || b == '}') return true;
  if (set == EncodeSet::path) return false;
  return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  // Hex digits are uppercase: a space becomes "%20" and 0xE9 becomes "%E9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is copied unchanged: "%4" and "%zz" stay, while "%41"
    // becomes "A".
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace ruri::url_detail
