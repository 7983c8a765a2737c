#pragma once
// A name from outside (a package's file, a script's first line) as it may be
// shown in a one-line message.

#include <string>
#include <string_view>

namespace ruri {

// `name` with each control character written as "\xNN", so that it cannot
// break the one line it is shown on.
std::string shown_name(std::string_view name);

}  // namespace ruri
