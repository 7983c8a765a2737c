#pragma once
// The running processes as quoted CSV rows, one a line, the image name first,
// so that a search for a quoted image name reads the same on every platform. A
// Windows program run by Wine is named by the last part of its first argument:
// its executable is Wine's loader and its short command name is cut to 15
// characters.

#include <string>

#include "common/result.h"

namespace ruri::shell {

Result<std::string> process_list_csv();

}  // namespace ruri::shell
