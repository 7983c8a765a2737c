#pragma once
// Percent-encoding helpers shared by the URL parser's pieces.

#include <string>
#include <string_view>

namespace ruri::url_detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends byte, percent-encoded when it is in set. Every set holds all non-ASCII bytes, so
// encoding UTF-8 text byte by byte equals encoding it code point by code point.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_decode(std::string_view input);

}  // namespace ruri::url_detail
