#pragma once

#include "common/result.h"
#include "shell/app_handle.h"

namespace ruri::app {

// The setup step: registers the shared state, starts the core sidecar, the update
// thread and the sidecar event task, forwards the start links and builds the tray.
Status setup_app(shell::AppHandle app);

}  // namespace ruri::app
