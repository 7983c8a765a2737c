#pragma once
// The task that reads everything the core sidecar says, one event at a time.

#include <string>

#include "shell/app_handle.h"
#include "shell/child_process.h"

namespace ruri::sidecar {

// Runs until the sidecar's event stream closes, after the sidecar has ended.
void pump_sidecar_events(shell::AppHandle app, shell::ChildEvents events);

// The exit record on one line, e.g. "Terminated { code: 0, signal: absent }".
std::string render_termination(const shell::Terminated& terminated);

}  // namespace ruri::sidecar
