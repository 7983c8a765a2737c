// Domains to ASCII. ASCII domains are lower-cased (their "xn--" labels are checked to decode);
// other domains get a reduced form of the IDNA mapping, then Punycode for their non-ASCII labels.
// The mapping knows ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic, full-width forms,
// the ignored and the space-like code points and the disallowed kinds that matter most; it does not
// normalize (NFC), check bidirectional text or joiner contexts, nor map other scripts' capitals.

#include <cstdint>
#include <string>
#include <vector>

#include "common/url_encoding.h"
#include "common/utf8.h"
#include "common/url_host.h"

namespace ruri::url_detail {
namespace {

// The result of mapping one code point. valid keeps it, ignored drops it, mapped puts `to` (one or
// more code points) in its place, and disallowed fails the whole domain. A default-constructed
// Mapping is valid.
struct Mapping {
  enum Kind { valid, ignored, mapped, disallowed } kind = valid;
  std::u32string to;
};

Mapping map_to(std::u32string to) { return {Mapping::mapped, std::move(to)}; }
Mapping map_to(char32_t to) { return map_to(std::u32string(1, to)); }

bool in(char32_t cp, char32_t first, char32_t last) { return cp >= first && cp <= last; }

// Takes U+00A0 to U+017F. The switch handles the irregular cases before the arithmetic rules
// below; without it U+0130 would count as an even capital and map to U+0131.
Mapping map_latin(char32_t cp) {
  switch (cp) {
    case 0xA0: case 0xA8: case 0xAF: case 0xB4: case 0xB8:  // a space, alone or before a mark
      return {Mapping::disallowed, {}};
    case 0xAD: return {Mapping::ignored, {}};
    case 0xAA: return map_to(U'a');
    case 0xB2: return map_to(U'2');
    case 0xB3: return map_to(U'3');
    case 0xB5: return map_to(U'\u03BC');
    case 0xB9: return map_to(U'1');
    case 0xBA: return map_to(U'o');
    case 0xBC: return map_to(U"1\u20444");
    case 0xBD: return map_to(U"1\u20442");
    case 0xBE: return map_to(U"3\u20444");
    case 0x130: return map_to(U"i\u0307");
    case 0x132: case 0x133: return map_to(U"ij");
    case 0x13F: case 0x140: return map_to(U"l\u00B7");
    case 0x149: return map_to(U"\u02BCn");
    case 0x178: return map_to(U'\u00FF');
    case 0x17F: return map_to(U's');
    default: break;
  }
  // Latin-1 capitals lie 0x20 below their small letters, so U+00C9 maps to U+00E9. U+00D7, the
  // multiplication sign, stays valid.
  if (in(cp, 0xC0, 0xDE) && cp != 0xD7) return map_to(cp + 0x20);
  // Latin Extended-A pairs capitals with the small letter after them; the pairs switch from
  // even to odd capitals at U+0139 and back at U+014A and U+0179.
  bool even_capitals = in(cp, 0x100, 0x137) || in(cp, 0x14A, 0x177);
  bool odd_capitals = in(cp, 0x139, 0x148) || in(cp, 0x179, 0x17E);
  // Example: U+0100 is even in an even range and maps to U+0101. U+0139 is odd in an odd range and
  // maps to U+013A. U+0138 lies in neither range and stays valid.
  if ((even_capitals && cp % 2 == 0) || (odd_capitals && cp % 2 == 1)) return map_to(cp + 1);
  return {};
}

// Takes U+0386 to U+042F. The accented Greek capitals need their own offsets: U+0388 plus 0x25 is
// U+03AD, and U+038E plus 0x3F is U+03CD. Code points that no rule matches, such as U+0390, stay
// valid.
Mapping map_greek_cyrillic(char32_t cp) {
  switch (cp) {
    case 0x386: return map_to(U'\u03AC');
    case 0x38C: return map_to(U'\u03CC');
    case 0x387: return map_to(U'\u00B7');
    case 0x38B: case 0x38D: case 0x3A2: return {Mapping::disallowed, {}};
    default: break;
  }
  if (in(cp, 0x388, 0x38A)) return map_to(cp + 0x25);
  if (in(cp, 0x38E, 0x38F)) return map_to(cp + 0x3F);
  if (in(cp, 0x391, 0x3AB)) return map_to(cp + 0x20);
  if (in(cp, 0x400, 0x40F)) return map_to(cp + 0x50);
  if (in(cp, 0x410, 0x42F)) return map_to(cp + 0x20);
  return {};
}

// The first matching test decides. ASCII is valid apart from capitals, so ASCII punctuation
// passes, and code points outside every tested range are valid.
Mapping map_code_point(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? map_to(cp + 0x20) : Mapping{};
  if (in(cp, 0x80, 0x9F)) return {Mapping::disallowed, {}};
  if (cp <= 0x17F) return map_latin(cp);
  if (in(cp, 0x386, 0x42F)) return map_greek_cyrillic(cp);
  if (in(cp, 0xFF01, 0xFF5E)) {  // full-width ASCII
    char32_t ascii = cp - 0xFEE0;
    // Example: U+FF21 minus 0xFEE0 is 'A', which is then lower-cased to 'a'. The ASCII result is
    // not checked again, so a full-width '/' becomes '/'.
    return map_to(ascii >= 'A' && ascii <= 'Z' ? ascii + 0x20 : ascii);
  }
  if (cp == 0x3002 || cp == 0xFF61) return map_to(U'.');
  if (cp == 0x34F || in(cp, 0x180B, 0x180D) || cp == 0x180F || cp == 0x200B || cp == 0x2060 ||
      in(cp, 0xFE00, 0xFE0F) || cp == 0xFEFF || in(cp, 0xE0100, 0xE01EF)) {
    return {Mapping::ignored, {}};
  }
  const bool space_like = cp == 0x1680 || in(cp, 0x2000, 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  // Joiners are valid only in contexts this reduced mapping does not check.
  const bool controls = cp == 0x61C || in(cp, 0x200C, 0x200F) || in(cp, 0x2028, 0x202E) || in(cp, 0x2066, 0x2069);
  // The mask test catches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  // U+FFFD, in the specials range, is what decode_utf8_code_points yields for ill-formed bytes, so
  // invalid UTF-8 fails the domain here.
  const bool unassigned_or_private = in(cp, 0xD800, 0xDFFF) || in(cp, 0xE000, 0xF8FF) || in(cp, 0xFDD0, 0xFDEF) ||
                                     (cp & 0xFFFE) == 0xFFFE || in(cp, 0xFFF9, 0xFFFD) || in(cp, 0xE0000, 0xE0FFF) ||
                                     cp >= 0xF0000;
  if (space_like || controls || unassigned_or_private) return {Mapping::disallowed, {}};
  return {};
}

bool starts_with_combining_mark(const std::u32string& label) {
  if (label.empty()) return false;
  char32_t cp = label[0];
  return in(cp, 0x300, 0x36F) || in(cp, 0x483, 0x489) || in(cp, 0x1AB0, 0x1AFF) || in(cp, 0x1DC0, 0x1DFF) ||
         in(cp, 0x20D0, 0x20FF) || in(cp, 0xFE20, 0xFE2F);
}

// Expects a label already in mapped form. Any capital, ignored or mapped code point fails it, and
// so does '.', which map_code_point itself accepts.
bool is_valid_label(const std::u32string& label) {
  if (starts_with_combining_mark(label)) return false;
  for (char32_t cp : label) {
    if (cp == '.' || map_code_point(cp).kind != Mapping::valid) return false;
  }
  return true;
}

// Punycode (RFC 3492) with its fixed parameters.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxValue = 0x7FFFFFFF;

// The first call damps delta by kDamp and later calls halve it. Delta then grows by delta /
// points, and each division by 35 adds 36 to k until delta is at most 455.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Clamps k - bias to [1, 26]. With bias 72, k = 36 gives 1 and k = 108 gives 26.
uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 26;
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  return -1;
}

// Returns the body without "xn--", which the caller adds. Basic code points are copied first, then
// the others are written as deltas in increasing code-point order. Example: "ü" (U+00FC) alone has
// no basic part, so delta is (0xFC - 128) * 1 = 124, written as the digits 19, 3 and 0, that is
// "tda".
std::optional<std::string> punycode_encode(const std::u32string& input) {
  std::string out;
  for (char32_t cp : input) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
  }
  const auto basic = static_cast<uint32_t>(out.size());
  if (basic > 0) out.push_back('-');
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  while (handled < input.size()) {
    uint32_t m = kMaxValue;
    for (char32_t cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    if ((m - n) > (kMaxValue - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t cp : input) {
      if (cp < n && ++delta > kMaxValue) return std::nullopt;
      if (cp != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      // Only the first insertion adapts with damping, and delta restarts at 0 for the next code
      // point.
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// Decodes a body without "xn--". The part before the last '-' is copied without checks, relying on
// the caller having required ASCII. A bad digit, a number cut short, an overflow, a surrogate or a
// value above U+10FFFF gives nothing.
std::optional<std::u32string> punycode_decode(const std::u32string& input) {
  std::u32string out;
  size_t delimiter = input.rfind(U'-');
  size_t next = 0;
  if (delimiter != std::u32string::npos) {
    out = input.substr(0, delimiter);
    next = delimiter + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (next < input.size()) {
    uint32_t old_i = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (next >= input.size()) return std::nullopt;
      int digit = decode_digit(input[next++]);
      if (digit < 0) return std::nullopt;
      auto d = static_cast<uint32_t>(digit);
      if (d > (kMaxValue - i) / w) return std::nullopt;
      i += d * w;
      uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMaxValue / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // After this insertion the output is one longer, so i wraps modulo that length: i / length
    // advances n, and i % length is the insertion point.
    auto length = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxValue - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || in(n, 0xD800, 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

bool is_ascii(const std::u32string& s) {
  for (char32_t cp : s) {
    if (cp >= 0x80) return false;
  }
  return true;
}

bool has_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
         label[2] == '-' && label[3] == '-';
}

}  // namespace

// Maps all code points, then splits on '.' and converts each label. Example: "Bücher.de" maps to
// "bücher.de". "bücher" is non-ASCII and becomes "xn--" plus its Punycode body, while "de" is
// copied. Empty labels pass, so only an empty result is rejected.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::u32string mapped;
  for (char32_t cp : decode_utf8_code_points(domain)) {
    Mapping m = map_code_point(cp);
    if (m.kind == Mapping::disallowed) return std::nullopt;
    if (m.kind == Mapping::valid) mapped.push_back(cp);
    if (m.kind == Mapping::mapped) mapped += m.to;
  }
  std::string out;
  size_t start = 0;
  while (true) {
    size_t dot = mapped.find(U'.', start);
    std::u32string label = mapped.substr(start, dot == std::u32string::npos ? std::u32string::npos : dot - start);
    // An "xn--" label is kept as written, but only once its body decodes to a non-empty label that
    // is valid on its own.
    if (has_ace_prefix(label)) {
      if (!is_ascii(label)) return std::nullopt;
      auto decoded = punycode_decode(label.substr(4));
      if (!decoded || decoded->empty() || !is_valid_label(*decoded)) return std::nullopt;
      for (char32_t cp : label) out.push_back(static_cast<char>(cp));
    } else if (is_ascii(label)) {
      for (char32_t cp : label) out.push_back(static_cast<char>(cp));
    } else {
      if (!is_valid_label(label)) return std::nullopt;
      auto encoded = punycode_encode(label);
      if (!encoded) return std::nullopt;
      out += "xn--" + *encoded;
    }
    if (dot == std::u32string::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace ruri::url_detail
