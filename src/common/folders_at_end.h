#pragma once
// The folders that the process removes when it ends: at every end through
// end_process (Quit, the session-end signals, a fatal error, the installer's
// start) and at the loss of the display. An end by SIGKILL or a crash leaves them.
// Free of result.h, so that Xlib's macros cannot meet it.

namespace ruri {

class FolderRegistry;

// The process's own registry (folder_registry.h).
FolderRegistry& folders_at_end();

// Closes the process's registry and removes what it holds; for each way the process ends.
void remove_folders_at_end();

}  // namespace ruri
