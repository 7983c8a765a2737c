#pragma once
// The update thread's body.

#include "shell/app_handle.h"

namespace ruri::update {

// Never returns.
[[noreturn]] void run_update_loop(shell::AppHandle app);

}  // namespace ruri::update
