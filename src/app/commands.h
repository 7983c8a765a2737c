#pragma once
// The page's six commands and their dispatcher.

#include "shell/app_handle.h"
#include "shell/command.h"
#include "state/snapshot.h"

namespace ruri::sidecar {
class SidecarHandle;
}
namespace ruri::state {
class Dashboard;
}

namespace ruri::app {

// Returns whether the request named one of the six commands (also when it was
// refused over an argument); other names are left to the shell.
bool dispatch_command(shell::CommandRequest& request);

state::Snapshot get_snapshot(state::Dashboard& dashboard);
// Sends the pause notification when a sidecar is present, then sets `paused` and sends "snapshot".
void set_paused(const shell::AppHandle& app, sidecar::SidecarHandle& handle, bool paused);
// Sends the link "zader-odor://connect" when a sidecar is present.
void connect(sidecar::SidecarHandle& handle);
// Opens the service's web address in the default browser; a failure is ignored.
void open_rorav(const shell::AppHandle& app);
// Takes the core sidecar out of its handle, kills it and asks the shell to exit with 0.
void quit_app(shell::AppHandle app);
// The desktop session ends (a session-ending signal, the display gone): the same
// as Quit. Before the sidecar's handle is registered there is no sidecar to stop,
// and the shell is asked to exit with 0 all the same.
void quit_on_session_end(shell::AppHandle app);

}  // namespace ruri::app
