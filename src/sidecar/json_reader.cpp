/*
 * Reads JSON from text_ with the cursor at_, one piece at a time. Strings are decoded, with
 * escapes turned into UTF-8. Numbers and literals are checked only for syntax, not converted.
 * skip_value passes over any value with an explicit stack of expected closing brackets, so nesting
 * is limited by kMaxJsonDepth rather than the call stack. Errors carry a line and column computed
 * from the cursor. Readers of particular shapes combine expect, open_container, read_string and
 * consume_null, then end with expect_end.
 */
#include "sidecar/json_reader.h"

#include <vector>

#include "common/utf8.h"

namespace ruri::sidecar {

namespace {

// Takes an int so peek's -1 at the end of the text simply fails the test.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Skips only the four JSON white-space bytes: space, tab, line feed and carriage return.
void JsonReader::skip_white_space() {
  while (!at_end()) {
    char c = text_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++at_;
  }
}

Error JsonReader::error(std::string_view what) const {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < at_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return make_error(std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

Status JsonReader::expect(char c, std::string_view expected) {
  skip_white_space();
  // The message includes the caller's wording, for example "expected `:`".
  if (peek() != static_cast<unsigned char>(c)) return error("expected " + std::string(expected));
  ++at_;
  return {};
}

Status JsonReader::expect_end() {
  skip_white_space();
  if (!at_end()) return error("trailing characters");
  return {};
}

bool JsonReader::consume_null() {
  skip_white_space();
  // Matches the four bytes only; whatever follows is left for the caller.
  if (text_.substr(at_, 4) != "null") return false;
  at_ += 4;
  return true;
}

// Used only in messages, and it judges by the first byte alone, so "tru" is still called a
// boolean.
std::string_view JsonReader::next_value_kind() {
  skip_white_space();
  int c = peek();
  switch (c) {
    case -1: return "the end of the text";
    case '"': return "a string";
    case '{': return "an object";
    case '[': return "an array";
    case 't':
    case 'f': return "a boolean";
    case 'n': return "null";
    default: return (c == '-' || is_digit(c)) ? "a number" : "an unexpected character";
  }
}

Status JsonReader::open_container(char bracket, int level, std::string_view expected) {
  skip_white_space();
  if (peek() != static_cast<unsigned char>(bracket)) {
    std::string found(next_value_kind());
    return error("invalid type: " + found + ", expected " + std::string(expected));
  }
  // The bracket is checked before the depth, so a value of the wrong type is reported as a type
  // error even when it is too deep.
  if (level > kMaxJsonDepth) return error("recursion limit exceeded");
  ++at_;
  return {};
}

Result<unsigned> JsonReader::read_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    int c = peek();
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      // The cursor is left on the bad digit, so the error points at it. "00e9" reads as 233.
      return error("invalid \\u escape");
    }
    value = value * 16 + digit;
    ++at_;
  }
  return value;
}

Status JsonReader::read_escape(std::string& out) {
  int c = peek();
  // Called with at_ on the byte after the reverse solidus.
  ++at_;
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    // Steps back so the reported column is that of the bad escape letter.
    default: --at_; return error("invalid escape");
  }
  auto unit = read_hex4();
  if (!unit) return make_error(unit.error());
  unsigned code_point = *unit;
  // A low surrogate on its own is rejected; it is valid only as the second half of a pair.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return error("unpaired surrogate escape");
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (text_.substr(at_, 2) != "\\u") return error("unpaired surrogate escape");
    at_ += 2;
    auto low = read_hex4();
    if (!low) return make_error(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) return error("unpaired surrogate escape");
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
  }
  append_utf8(out, code_point);
  return {};
}

Result<std::string> JsonReader::read_string() {
  skip_white_space();
  if (peek() != '"') {
    std::string found(next_value_kind());
    return error("invalid type: " + found + ", expected a string");
  }
  ++at_;
  std::string out;
  while (true) {
    size_t run = at_;
    // Copies each run of plain bytes in one append. Bytes of 0x80 and above pass through
    // unchecked.
    while (run < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    out.append(text_.substr(at_, run - at_));
    at_ = run;
    int c = peek();
    if (c == -1) return error("end of the text inside a string");
    if (c == '"') {
      ++at_;
      return out;
    }
    if (c < 0x20) return error("control character inside a string");
    ++at_;  // the reverse solidus
    if (Status escaped = read_escape(out); !escaped) return make_error(escaped.error());
  }
}

Status JsonReader::read_literal(std::string_view literal) {
  // Compares the exact bytes at the cursor and skips no white space first.
  if (text_.substr(at_, literal.size()) != literal) return error("expected a value");
  at_ += literal.size();
  return {};
}

Status JsonReader::read_number() {
  if (peek() == '-') ++at_;
  // A leading 0 ends the integer part, so "012" reads only "0" and leaves "12" for the caller to
  // reject.
  if (peek() == '0') {
    ++at_;
  } else if (is_digit(peek())) {
    while (is_digit(peek())) ++at_;
  } else {
    return error("invalid number");
  }
  if (peek() == '.') {
    ++at_;
    if (!is_digit(peek())) return error("invalid number");
    while (is_digit(peek())) ++at_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++at_;
    if (peek() == '+' || peek() == '-') ++at_;
    if (!is_digit(peek())) return error("invalid number");
    while (is_digit(peek())) ++at_;
  }
  return {};
}

// Loops instead of recursing: want_value says whether a value or a separator/closer comes next,
// and open holds one closer per entered container.
Status JsonReader::skip_value(int level) {
  // The closing brackets of the containers entered so far, innermost last.
  std::vector<char> open;
  bool want_value = true;
  while (true) {
    skip_white_space();
    if (want_value) {
      int c = peek();
      if (c == '{' || c == '[') {
        // Depth is level plus open containers; at level 3 with two open, a third is checked as 3 +
        // 2 > kMaxJsonDepth.
        if (level + static_cast<int>(open.size()) > kMaxJsonDepth) return error("recursion limit exceeded");
        ++at_;
        open.push_back(c == '{' ? '}' : ']');
        skip_white_space();
        // An empty container closes at once and counts as a finished value.
        if (peek() == static_cast<unsigned char>(open.back())) {
          ++at_;
          open.pop_back();
          want_value = false;
        } else if (c == '{') {
          if (peek() != '"') return error("expected a key");
          auto key = read_string();
          if (!key) return make_error(key.error());
          if (Status colon = expect(':', "`:`"); !colon) return colon;
        }
        continue;
      }
      Status scalar;
      if (c == '"') {
        auto text = read_string();
        if (!text) return make_error(text.error());
      } else if (c == 't') {
        scalar = read_literal("true");
      } else if (c == 'f') {
        scalar = read_literal("false");
      } else if (c == 'n') {
        scalar = read_literal("null");
      } else if (c == '-' || is_digit(c)) {
        scalar = read_number();
      } else {
        scalar = error("expected a value");
      }
      if (!scalar) return scalar;
      want_value = false;
      continue;
    }
    // With no container open, one finished value ends the skip; what follows is left to
    // expect_end.
    if (open.empty()) return {};
    int c = peek();
    if (c == static_cast<unsigned char>(open.back())) {
      ++at_;
      open.pop_back();
    } else if (c == ',') {
      ++at_;
      skip_white_space();
      if (open.back() == '}') {
        if (peek() != '"') return error("expected a key");
        auto key = read_string();
        if (!key) return make_error(key.error());
        if (Status colon = expect(':', "`:`"); !colon) return colon;
      } else if (peek() == ']') {
        return error("trailing comma");
      }
      want_value = true;
    } else {
      return error(open.back() == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

}  // namespace ruri::sidecar
