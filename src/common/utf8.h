#pragma once
// Turning bytes from outside into text.

#include <string>
#include <string_view>

namespace ruri {

// Decodes `bytes` as UTF-8 and replaces every invalid sequence with U+FFFD: one
// replacement per maximal subpart of an ill-formed sequence, the way standard
// lossy decoders do. The result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// The same decoding, as code points.
std::u32string decode_utf8_code_points(std::string_view bytes);

// The length of the well-formed sequence that starts at `bytes[at]`, or 0 when
// none does.
size_t utf8_sequence_length(std::string_view bytes, size_t at);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends `code_point` (a scalar value) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace ruri
