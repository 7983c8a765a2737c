#pragma once
// The running processes as quoted CSV rows, one a line, the image name first,
// so that a search for a quoted image name reads the same on every platform.

#include <string>

#include "common/result.h"

namespace ruri::shell {

Result<std::string> process_list_csv();

}  // namespace ruri::shell
