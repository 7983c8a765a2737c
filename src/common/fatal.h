#pragma once
// Fatal errors. Each writes its message to standard error. On the main thread the
// process then ends with 101. On any other thread the error ends only the work of
// that thread: it unwinds with FatalError up to the thread's top
// (run_thread_top), which ends the task or the thread there; the rest runs on.

#include <functional>
#include <string_view>

#include "common/diagnostics.h"

namespace ruri {

inline constexpr int kFatalExitCode = 101;

// Unwinds a thread after a fatal error; its message is already written. Not a
// std::exception, so that only a thread's top catches it.
struct FatalError {};

[[noreturn]] void fatal(std::string_view message);

// Whether the caller runs on the thread that started the process.
bool on_main_thread();

// The top of a thread other than the main one, or of one task on it: runs `body`
// and returns false when a fatal error ended it. Other exceptions pass.
bool run_thread_top(const std::function<void()>& body);

// From now on an exception that escapes a thread's top ends the process with its
// message and 101, not with an abort.
void install_terminate_handler();

}  // namespace ruri
