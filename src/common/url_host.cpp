/*
 * Turns the host part of a URL into its serialized form. parse_host takes one of three routes. A
 * bracketed text goes through parse_ipv6 and serialize_ipv6, and an opaque host through
 * parse_opaque_host. Anything else is percent-decoded, converted by domain_to_ascii and checked
 * for forbidden bytes; when ends_in_a_number holds, it is replaced by parse_ipv4's dotted form. A
 * failure anywhere on a route makes the whole host fail.
 */
#include "common/url_host.h"

#include <array>
#include <cstdint>
#include <vector>

#include "common/url_encoding.h"
#include "common/utf8.h"

namespace ruri::url_detail {
namespace {

constexpr int kEof = -1;

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Always returns at least one part: "a..b" gives "a", "", "b", and a trailing dot gives an empty
// last part.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal after "0", hexadecimal after "0x". Values too large
// for any address are clamped, which keeps them too large.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone is hexadecimal with no digits and gives 0. A lone "0" stays decimal, and "08" fails
  // as octal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : s) {
    int digit = hex_digit(static_cast<unsigned char>(c));
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_on_dots(s);
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number, but "." alone does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && c >= '0' && c <= '9';
  // A last part such as "0x1f" also counts, so "a.0x1f" must parse as IPv4 or the host fails.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_on_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // At most four parts are allowed, and every part but the last must fit in one byte.
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  // compress is the piece index where "::" stood. The zeros it stands for appear when the later
  // pieces are moved to the end.
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // A piece takes at most four hex digits; a fifth digit is left over and fails the checks
    // below.
    while (length < 4 && hex_digit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex are read again as decimal, and two free pieces are needed.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        std::optional<unsigned> part;
        while (at(p) >= '0' && at(p) <= '9') {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          // A leading zero fails: "01" is rejected, while a lone "0" is accepted.
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            return std::nullopt;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A piece followed by ':' must have more input after it, so "1:" fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // The pieces after compress are swapped into the last slots. "1::2" reads as pieces 1, 0, 2
    // with compress 2, and one swap moves the 2 to slot 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // best starts at 1, so a single zero piece is never compressed, and the strict > keeps the first
  // of several equal runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before has already written ':', so one more makes "::", except at the start;
      // pieces 1,0,0,0,0,0,0,0 give "[1::]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped, but a zero piece still prints "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char c : input) {
    auto b = static_cast<unsigned char>(c);
    if (is_forbidden_host_code_point(b)) return std::nullopt;
    // Forbidden bytes fail; the remaining controls and non-ASCII bytes are percent-encoded.
    append_percent_encoded(out, b, EncodeSet::c0_control);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Domains are percent-decoded and converted to ASCII before the forbidden-byte check, so the
  // check sees the decoded text.
  auto ascii = domain_to_ascii(decode_utf8_lossy(percent_decode(input)));
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace ruri::url_detail
