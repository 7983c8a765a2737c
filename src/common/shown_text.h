#pragma once
// A text from outside (a server's reply, a package's file name, a script's
// first line) as it may be quoted in a one-line diagnostic.

#include <string>
#include <string_view>

namespace ruri {

// `text` with each byte of a control character (C0, DEL, C1) and of every
// sequence that is no UTF-8 written as "\xNN", so that it can neither break the
// line it is quoted in nor reach a terminal as a command. Everything else, and
// a text already shown so, stays as it is.
std::string shown_text(std::string_view text);

}  // namespace ruri
