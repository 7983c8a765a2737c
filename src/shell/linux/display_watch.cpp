// Kept apart from the shell's other sources: Xlib's macros (Status, Bool, True)
// would rename the shell's own types.
#include "shell/linux/display_watch.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>


#include "common/diagnostics.h"
#include "common/folders_at_end.h"
#include "shell/session_end.h"

namespace ruri::shell::linux_gtk {
namespace {

// The toolkit's handler: it reports the lost connection and ends the process.
XIOErrorHandler toolkit_handler = nullptr;

// Xlib ends the process when this returns, so the session's end runs first.
int on_display_lost(Display* display) {
  remove_folders_at_end();
  (void)end_session();
  if (toolkit_handler) toolkit_handler(display);
  end_process(1);
}

}  // namespace

void watch_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XIOErrorHandler previous = XSetIOErrorHandler(on_display_lost);
  if (previous != on_display_lost) toolkit_handler = previous;
}

}  // namespace ruri::shell::linux_gtk
