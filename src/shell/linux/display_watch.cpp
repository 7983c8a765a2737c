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

// The toolkit's handler: it reports the lost connection and ends the process
// itself (GDK's with _exit), so nothing after it runs.
XIOErrorHandler toolkit_handler = nullptr;

// The folders kept for the end are removed and the session's end runs first,
// then what waits to be written is written, within the same bound as every
// other end, before the toolkit's handler ends the process; should it return,
// Xlib would end the process, so this does.
int on_display_lost(Display* display) {
  remove_folders_at_end();
  (void)end_session();
  (void)drain_stderr(kDiagnosticDrainLimit);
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
