#pragma once
// Trimming text by the Unicode White_Space property.

#include <string_view>

namespace ruri {

// Whether `code_point` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// `text` (UTF-8) without its leading and trailing White_Space characters. Bytes
// that are not valid UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace ruri
