#pragma once
// The page's six commands.

#include "shell/command.h"

namespace ruri::app {

// Returns whether the request named one of the six commands.
bool dispatch_command(shell::CommandRequest& request);

}  // namespace ruri::app
