#pragma once
// Replacing the running program with a fresh start of itself.

#include <string>
#include <vector>

namespace ruri::shell {

// Starts the program's own executable again with `arguments` (program path
// first) in place of this process; ends the process with 1 if that fails.
[[noreturn]] void restart_process(const std::vector<std::string>& arguments);

}  // namespace ruri::shell
