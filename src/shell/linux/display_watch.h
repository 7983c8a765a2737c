#pragma once
// Ending the session when the X display connection is lost.

namespace ruri::shell::linux_gtk {

// After the toolkit has opened its display: a lost X connection runs the session's
// end (end_session) before the toolkit's own handler ends the process. Nothing
// on displays other than X11, whose toolkit offers no such hook.
void watch_display_connection();

}  // namespace ruri::shell::linux_gtk
