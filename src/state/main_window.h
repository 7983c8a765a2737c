#pragma once

#include "shell/app_handle.h"

namespace ruri::state {

// Shows, restores and focuses the dashboard window `main`, ignoring each
// failure; nothing when there is no such window. Callable from any thread.
void show_main_window(shell::AppHandle app);

}  // namespace ruri::state
