#pragma once
// The session bus connection that the tray item and its menu server share
// (GLib's one per process), and what goes out on it before the process ends.

#include <chrono>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;

namespace ruri::shell::linux_gtk {

// A new reference to the shared session bus connection, or null with `error`
// set. Connects on the first call.
GDBusConnection* session_bus(GError** error);

// Waits at most `limit` for what was sent on that connection to be written
// to the bus, so that an answer given just before the end, such as the one to
// the tray host's click on Quit, is not lost with the process. Nothing to do
// where no connection was made; whether everything went out.
bool flush_session_bus(std::chrono::milliseconds limit);

}  // namespace ruri::shell::linux_gtk
