// Sends one fatal toolkit message, as WebKit does when a web process ends within
// moments of its start, once it has said "ready" on standard output.
#include <glib.h>
#include <unistd.h>

#include "shell/linux/glib_log.h"

int main() {
  ruri::shell::linux_gtk::send_toolkit_messages_to_diagnostics();
  // The test that starts this program fails on its own when "ready" never comes.
  if (::write(STDOUT_FILENO, "ready\n", 6) != 6) return 1;
  g_error("readPIDFromPeer: Unexpected short read from PID socket");
}
