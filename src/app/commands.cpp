#include "app/commands.h"

namespace ruri::app {

bool dispatch_command(shell::CommandRequest& request) {
  (void)request;
  return false;
}

}  // namespace ruri::app
