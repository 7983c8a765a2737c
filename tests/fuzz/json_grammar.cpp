#include "json_grammar.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace ruri::fuzz {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ >= text_.size(); }
  // The end of the text gives -1, which matches no character, and bytes are read unsigned so that
  // bytes above 0x7F never come out negative.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[at_]); }

  void skip_white_space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
  }

  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }

  // A string; its unescaped value (code points as UTF-8) goes to `value`.
  bool string(std::string& value) {
    value.clear();
    if (!eat('"')) return false;
    while (true) {
      int c = peek();
      if (c < 0x20) return false;  // the end of the text, or a control character
      ++at_;
      if (c == '"') return true;
      if (c != '\\') {
        value.push_back(static_cast<char>(c));
        continue;
      }
      // A backslash at the end of the text gives -1 here, which falls to the default case and
      // fails.
      int escape = peek();
      ++at_;
      switch (escape) {
        case '"': value.push_back('"'); break;
        case '\\': value.push_back('\\'); break;
        case '/': value.push_back('/'); break;
        case 'b': value.push_back('\b'); break;
        case 'f': value.push_back('\f'); break;
        case 'n': value.push_back('\n'); break;
        case 'r': value.push_back('\r'); break;
        case 't': value.push_back('\t'); break;
        case 'u': {
          long unit = hex4();
          if (unit < 0) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return false;
            long low = hex4();
            // A failed hex4 returns -1, which is below 0xDC00, so the same test refuses it.
            if (low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(value, unit);
          break;
        }
        default:
          return false;
      }
    }
  }

  bool number() {
    // After a leading zero this returns true, so in "01" the value ends at "0" and the caller then
    // fails on the "1".
    eat('-');
    if (eat('0')) {
      // no more digits after a leading zero
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return false;
    }
    // A fraction needs at least one digit, so "1." is refused.
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      // At most one sign may follow the exponent mark.
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a short remainder simply fails to compare and the
    // cursor stays put.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

 private:
  bool digits() {
    size_t start = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  long hex4() {
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
      int c = peek();
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
      ++at_;
    }
    return unit;
  }

  // Code points reach here only up to 0x10FFFF, since surrogate units are refused or paired
  // before.
  static void append_utf8(std::string& out, long cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

// An open array (no keys) or object (the keys read so far).
struct Open {
  bool object;
  std::set<std::string> keys;
};

}  // namespace

std::optional<JsonShape> check_json_text(std::string_view text) {
  Scanner in(text);
  JsonShape shape;
  std::vector<Open> open;
  std::string key;

  // An object member's key and colon, noting a repeated key.
  auto member_key = [&]() {
    in.skip_white_space();
    if (!in.string(key)) return false;
    // insert gives false for a key already in this object; only the first such key in the text is
    // kept.
    if (!open.back().keys.insert(key).second && !shape.repeated_key) {
      shape.repeated_key = true;
      shape.first_repeated = key;
    }
    in.skip_white_space();
    return in.eat(':');
  };

  while (true) {
    // A value starts here: open a container, or read a scalar.
    in.skip_white_space();
    int c = in.peek();
    // Stays true for scalars and for containers closed at once, such as "[]".
    bool value_done = true;
    if (c == '{' || c == '[') {
      in.eat(static_cast<char>(c));
      open.push_back(Open{c == '{', {}});
      // The depth is counted when a container opens, so "[]" alone has depth 1.
      shape.depth = std::max(shape.depth, open.size());
      in.skip_white_space();
      if (!in.eat(c == '{' ? '}' : ']')) {
        // In an object the first key and its colon must come straight after the "{".
        if (open.back().object && !member_key()) return std::nullopt;
        value_done = false;
      } else {
        open.pop_back();
      }
    } else if (c == '"') {
      // The key string is used only as scratch space here; the string value itself is dropped.
      if (!in.string(key)) return std::nullopt;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!in.number()) return std::nullopt;
    } else if (!in.literal("true") && !in.literal("false") && !in.literal("null")) {
      return std::nullopt;
    }
    if (!value_done) continue;

    // After a value: close what ends here, then go on with the next element or member.
    while (true) {
      in.skip_white_space();
      if (open.empty()) {
        // After the outermost value only white space may remain.
        if (!in.at_end()) return std::nullopt;
        return shape;
      }
      if (in.eat(',')) {
        // A comma in an object must be followed by a key, so "{"a":1,}" fails here; "[1,]" fails
        // when the next value starts with "]".
        if (open.back().object && !member_key()) return std::nullopt;
        break;
      }
      if (!in.eat(open.back().object ? '}' : ']')) return std::nullopt;
      open.pop_back();
    }
  }
}

}  // namespace ruri::fuzz
