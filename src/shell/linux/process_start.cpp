// What the process holds from its first instruction: this runs from the
// executable's pre-initialisation array, before any library's initialiser or
// any of our own objects, so nothing can have opened a descriptor or written a
// file yet. Linked into the program itself (a library's pre-initialisers are
// never run).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A launcher or service manager may start us with standard input, output or
// error closed. The next descriptor opened would take that number: GLib's event
// channels, the runtime folder, a WebKit IPC socket in the web process (which
// inherits them), and every diagnostic would go into it. /dev/null holds each
// such number instead.
void hold_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;  // nothing better to hold them with
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void on_file_size_limit(int) {}

// Under a file-size limit the write that reaches it raises SIGXFSZ, whose
// default ends the process at once and leaves the sidecar running. Caught, the
// write fails with EFBIG instead, and standard error on a file at its limit
// drops and counts what does not fit like a full one. Caught rather than
// ignored: every program started from here, by us or by a library, gets the
// default back when it starts.
void catch_file_size_limit() {
  struct sigaction caught {};
  caught.sa_handler = on_file_size_limit;
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = SA_RESTART;
  ::sigaction(SIGXFSZ, &caught, nullptr);
}

void prepare_process(int, char**, char**) {
  hold_standard_streams();
  catch_file_size_limit();
}

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const prepare_process_at_start)(int, char**, char**) =
    prepare_process;
