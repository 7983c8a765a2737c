// Kept apart from the shell's other sources: Xlib's macros (Status, Bool, True)
// would rename the shell's own types.
#include "shell/linux/display_watch.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "common/diagnostics.h"
#include "shell/session_end.h"

namespace ruri::shell::linux_gtk {
namespace {

// Takes the place of the toolkit's handler, which would queue its reason as a
// message and end the process at once, before anything is written: the
// reason is kept first, then the session's end runs (it kills the sidecar, whose
// exit report the end then waits for), all within the bound of every other end.
// Xlib would end the process should this return; it never does.
// No system error is named: errno is stale here whenever the server simply
// closed the connection, which is how it usually goes.
int on_display_lost(Display* display) {
  std::string reason = "[zader-odor] lost the connection to the X display ";
  reason += display ? DisplayString(display) : "";
  reason += "; the program ends\n";
  end_process_with(reason, 1, [] { (void)end_session(); });
}

}  // namespace

void watch_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace ruri::shell::linux_gtk
