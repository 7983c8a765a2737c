#pragma once
// The task that reads everything the core sidecar says, one event at a time.

#include <string>

#include "shell/app_handle.h"
#include "shell/child_process.h"

namespace ruri::sidecar {

// One event of the core sidecar's stream, as the child-process service delivers
// it, and the receiving end of that stream.
using SidecarEvent = shell::ChildEvent;
using SidecarEvents = shell::ChildEvents;

// Runs until the sidecar's event stream closes, after the sidecar has ended.
// The exit report is the SidecarHandle's exit_report.
void pump_sidecar_events(shell::AppHandle app, SidecarEvents events);

// Copies what the sidecar wrote to its standard error (a line, a line too long,
// a failure to read it) to the program's, waiting for room: the sink of the
// sidecar's standard error, so that only its reading waits. Events of that
// stream that reach pump_sidecar_events instead are written without waiting.
void echo_sidecar_error_output(SidecarEvent event);

// The exit record on one line, e.g. "Terminated { code: 0, signal: absent }".
std::string render_termination(const shell::Terminated& terminated);

}  // namespace ruri::sidecar
