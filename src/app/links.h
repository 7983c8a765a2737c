#pragma once
// Links of the program's scheme and the hand-over of a second start.

#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace ruri::app {

// The "deep-link://new-url" listener: a JSON array of absolute URLs, each
// forwarded to the core sidecar; any other payload is ignored as a whole.
void handle_opened_links(const shell::AppHandle& app, const std::string& payload_json);

// A later start under the same user: its link (if it qualifies) goes to the core
// sidecar, then the dashboard window is shown.
void handle_second_instance(shell::AppHandle app, std::vector<std::string> arguments, std::string working_directory);

}  // namespace ruri::app
