#pragma once
// An independent check of JSON (RFC 8259) text, used to cross-check the
// program's readers. It checks the grammar only: numbers of any size are fine,
// as they are to the grammar. Iterative, so nesting depth costs no stack.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ruri::fuzz {

struct JsonShape {
  bool repeated_key = false;   // some object holds a key twice (compared after unescaping)
  std::string first_repeated;  // of those keys, the one whose second appearance comes first in the text
  size_t depth = 0;            // the deepest nesting of arrays and objects, the outermost at 1
};

// Nothing when `text` is not one JSON value with only white space around it.
// Strings are checked byte by byte: bytes above 0x7F are taken as they are, and
// a \u escape of an unpaired surrogate is an error.
std::optional<JsonShape> check_json_text(std::string_view text);

inline bool is_json_text(std::string_view text) { return check_json_text(text).has_value(); }

}  // namespace ruri::fuzz
