#pragma once
// Where the shell serves the embedded page from.

#include <string_view>

namespace ruri::shell {

inline constexpr std::string_view kPageScheme = "ruri";
inline constexpr std::string_view kPageOrigin = "ruri://localhost";

}  // namespace ruri::shell
