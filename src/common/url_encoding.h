#pragma once
// Percent-encoding and UTF-8 helpers shared by the URL parser's pieces.

#include <string>
#include <string_view>

namespace ruri::url_detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends byte, percent-encoded when it is in set. Every set holds all non-ASCII bytes, so
// encoding UTF-8 text byte by byte equals encoding it code point by code point.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_decode(std::string_view input);

std::u32string decode_utf8(std::string_view bytes);  // each invalid sequence becomes U+FFFD
void append_utf8(std::string& out, char32_t code_point);
std::string to_valid_utf8(std::string_view bytes);

}  // namespace ruri::url_detail
