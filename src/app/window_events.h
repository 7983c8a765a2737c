#pragma once

#include "shell/window.h"

namespace ruri::app {

// Closing a window only hides it.
void handle_window_event(shell::Window& window, const shell::WindowEvent& event);

}  // namespace ruri::app
