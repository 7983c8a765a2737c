#pragma once
// Fatal errors: the message goes to standard error and the process ends with 101.

#include <string_view>

namespace ruri {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view message);

// Writes `text` to standard error in one piece, whatever else writes there.
void write_stderr(std::string_view text);

}  // namespace ruri
