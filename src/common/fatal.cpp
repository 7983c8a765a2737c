#include "common/fatal.h"

#include <exception>
#include <string>
#include <thread>

#include "common/guarded.h"

namespace ruri {

namespace {
// Set while the program's objects are initialized, which happens on the main thread.
const std::thread::id main_thread_id = std::this_thread::get_id();

// Standard error may be stalled: the message waits for it a bounded time only.
[[noreturn]] void end_with_message(std::string_view message) {
  std::string line(message);
  if (!line.empty()) line.push_back('\n');
  end_process_with(line, kFatalExitCode);
}

[[noreturn]] void on_terminate() {
  std::exception_ptr escaped = std::current_exception();
  if (!escaped) end_with_message("the program ended without an exception to report");
  try {
    std::rethrow_exception(escaped);
  } catch (const FatalError&) {
    end_with_message({});  // its message is written already
  } catch (const std::exception& e) {
    end_with_message(std::string("unhandled exception: ") + e.what());
  } catch (...) {
    end_with_message("unhandled exception of an unknown type");
  }
}
}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void fatal(std::string_view message) {
  if (on_main_thread()) end_with_message(message);
  std::string line(message);
  line.push_back('\n');
  write_stderr(line);
  throw FatalError{};
}

bool run_thread_top(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const FatalError&) {
    return false;
  }
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

void fatal_broken_lock(const char* what) {
  fatal(std::string("the ") + what + " lock is broken: an earlier holder ended abnormally");
}

}  // namespace ruri
