#pragma once
// Ending the session when the X display connection is lost.

namespace ruri::shell::linux_gtk {

// After the toolkit has opened its display: a lost X connection writes why the
// program ends, runs the session's end (end_session) and ends the process with
// exit code 1 once its last lines are written, within the bound of every end.
// Nothing on displays other than X11, whose toolkit offers no such hook.
void watch_display_connection();

}  // namespace ruri::shell::linux_gtk
