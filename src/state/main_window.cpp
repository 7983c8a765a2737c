/*
 * Brings the main window forward: show, then unminimize, then focus; a missing window stops at
 * once.
 */
#include "state/main_window.h"

#include "shell/window.h"

namespace ruri::state {

void show_main_window(shell::AppHandle app) {
  std::shared_ptr<shell::Window> window = app.get_window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace ruri::state
