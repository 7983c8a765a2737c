#pragma once
// The page's six commands.

#include "shell/app_handle.h"
#include "shell/command.h"

namespace ruri::app {

// Returns whether the request named one of the six commands.
bool dispatch_command(shell::CommandRequest& request);

// Takes the core sidecar out of its handle, kills it and asks the shell to exit with 0.
void quit_app(shell::AppHandle app);

}  // namespace ruri::app
