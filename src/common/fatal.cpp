#include "common/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "common/guarded.h"

namespace ruri {

namespace {
std::mutex& stderr_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Set while the program's objects are initialized, which happens on the main thread.
const std::thread::id main_thread_id = std::this_thread::get_id();

[[noreturn]] void end_process(std::string_view message) {
  if (!message.empty()) {
    std::string line(message);
    line.push_back('\n');
    write_stderr(line);
  }
  std::fflush(nullptr);
  ::_exit(kFatalExitCode);
}

[[noreturn]] void on_terminate() {
  std::exception_ptr escaped = std::current_exception();
  if (!escaped) end_process("the program ended without an exception to report");
  try {
    std::rethrow_exception(escaped);
  } catch (const FatalError&) {
    end_process({});  // its message is written already
  } catch (const std::exception& e) {
    end_process(std::string("unhandled exception: ") + e.what());
  } catch (...) {
    end_process("unhandled exception of an unknown type");
  }
}
}  // namespace

void write_stderr(std::string_view text) {
  std::lock_guard<std::mutex> lock(stderr_mutex());
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nobody depends on a diagnostic arriving
    data += written;
    left -= static_cast<size_t>(written);
  }
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void fatal(std::string_view message) {
  if (on_main_thread()) end_process(message);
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
