/*
 * Turns each close request into a hide, and stops the close when the event lets it.
 */
#include "app/window_events.h"

namespace ruri::app {

void handle_window_event(shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  (void)window.hide();
  if (event.prevent_close) event.prevent_close();
}

}  // namespace ruri::app
