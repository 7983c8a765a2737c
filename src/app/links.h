#pragma once
// Links of the program's scheme and the hand-over of a second start.

#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace ruri::app {

void handle_second_instance(shell::AppHandle app, std::vector<std::string> arguments, std::string working_directory);

}  // namespace ruri::app
