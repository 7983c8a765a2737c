#pragma once
// The end of the desktop session as the program sees it: the signals that end a
// session (SIGTERM at log-out, SIGINT, SIGHUP) and, where the toolkit reports it,
// the loss of the display connection. Each runs one handler, so that the program
// ends the way its Quit does instead of dying with its children left running.

#include <functional>

namespace ruri::shell {

// Catches the session-ending signals from now on. A signal is carried out on the
// main loop once it runs, never inside the signal itself. Safe to call again.
void catch_session_end_signals();

// Sets the handler that ends the program, replacing the one set before. Until one
// is set nothing of the program runs yet, and a signal ends the process at once
// with exit code 0.
void on_session_end(std::function<void()> handler);

// Runs the handler now, on the calling thread; false when none is set.
bool end_session();

}  // namespace ruri::shell
