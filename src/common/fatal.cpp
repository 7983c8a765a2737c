#include "common/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/guarded.h"

namespace ruri {

namespace {
std::mutex& stderr_mutex() {
  static std::mutex mutex;
  return mutex;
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

void fatal(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  write_stderr(line);
  std::fflush(nullptr);
  ::_exit(kFatalExitCode);
}

void fatal_broken_lock(const char* what) {
  fatal(std::string("the ") + what + " lock is broken: an earlier holder ended abnormally");
}

}  // namespace ruri
