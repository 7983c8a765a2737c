/*
 * Copies the name, writing each byte below 0x20 and DEL as "\xNN"; every other byte, non-ASCII
 * included, passes unchanged.
 */
#include "common/shown_name.h"

#include <cstdio>

namespace ruri {

std::string shown_name(std::string_view name) {
  std::string text;
  for (unsigned char c : name) {
    if (c >= 0x20 && c != 0x7f) {
      text += static_cast<char>(c);
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    text += escaped;
  }
  return text;
}

}  // namespace ruri
