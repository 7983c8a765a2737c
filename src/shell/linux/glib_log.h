#pragma once
// The toolkit's own messages (GLib, GTK, WebKit warnings) go through the
// program's diagnostics, so that a standard error that stops draining never
// holds the main loop inside a library's warning.

namespace ruri::shell::linux_gtk {

// Call once, on the main thread, before GTK starts.
void send_toolkit_messages_to_diagnostics();

}  // namespace ruri::shell::linux_gtk
