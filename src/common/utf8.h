#pragma once
// Turning bytes from outside into text.

#include <string>
#include <string_view>

namespace ruri {

// Decodes `bytes` as UTF-8 and replaces every invalid sequence with U+FFFD: one
// replacement per maximal subpart of an ill-formed sequence, the way standard
// lossy decoders do. The result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ruri
