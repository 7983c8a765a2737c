// Loaded into the program by a tray test (LD_PRELOAD). The moment the program
// starts to flush its bus connection, the stopped bus daemon whose pid
// RURI_RESUME_ON_FLUSH names goes on: the bus reads again exactly while the
// program waits for its last answers to go out, and not before. A program
// that ends without that wait ends while the bus still does not read.

#include <dlfcn.h>
#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

namespace {

pid_t stopped_daemon = 0;

__attribute__((constructor)) void take_the_daemon() {
  if (const char* pid = getenv("RURI_RESUME_ON_FLUSH")) stopped_daemon = static_cast<pid_t>(atoi(pid));
  // What the program starts (the sidecar, web processes) runs without it.
  unsetenv("RURI_RESUME_ON_FLUSH");
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" gboolean g_dbus_connection_flush_sync(GDBusConnection* connection, GCancellable* cancellable,
                                                 GError** error) {
  using Flush = gboolean (*)(GDBusConnection*, GCancellable*, GError**);
  static const auto flush = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "g_dbus_connection_flush_sync"));
  if (stopped_daemon > 0) kill(stopped_daemon, SIGCONT);
  return flush(connection, cancellable, error);
}
