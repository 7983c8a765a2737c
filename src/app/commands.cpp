#include "app/commands.h"

namespace ruri::app {

bool dispatch_command(shell::CommandRequest& request) {
  (void)request;
  return false;
}

void quit_app(shell::AppHandle app) { app.exit(0); }

}  // namespace ruri::app
