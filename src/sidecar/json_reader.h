#pragma once
// A strict JSON (RFC 8259) reader over one text, for reading records field by
// field. Nesting is limited to kMaxJsonDepth levels (json_depth.h), so nothing
// here recurses without bound.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_depth.h"
#include "common/result.h"

namespace ruri::sidecar {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Only space, tab, line feed and carriage return are white space here.
  void skip_white_space();
  bool at_end() const { return at_ >= text_.size(); }
  // The next byte, or -1 at the end of the text.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[at_]); }
  void advance() { ++at_; }

  // Consumes `c` after white space, or fails naming `expected`.
  Status expect(char c, std::string_view expected);
  // Fails unless only white space is left.
  Status expect_end();
  // Consumes `null` when it comes next (after white space).
  bool consume_null();

  // A string value at the current position (after white space), escapes decoded.
  Result<std::string> read_string();
  // Opens an array or object at nesting level `level`; fails beyond the limit.
  Status open_container(char bracket, int level, std::string_view expected);
  // Checks and skips one value whose own level, if it is a container, is `level`.
  Status skip_value(int level);

  // What the next value is, for error texts: "a string", "a number", ...
  std::string_view next_value_kind();

  // An error at the current position.
  Error error(std::string_view what) const;

 private:
  Status read_literal(std::string_view literal);
  Status read_number();
  Status read_escape(std::string& out);
  Result<unsigned> read_hex4();

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace ruri::sidecar
