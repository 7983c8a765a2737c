/*
 * Writes a downloaded installer into a fresh private temporary folder and starts it detached.
 * NewFile only ever creates a file that did not exist; the caller writes through write(), then
 * calls finish() to learn whether closing failed, while the destructor closes without reporting.
 * The installer runs in its own process group and inherits only the standard streams.
 */
#include "shell/installer_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>


extern char** environ;

namespace ruri::shell {
namespace {

std::string write_error(const std::filesystem::path& path, int code) {
  return "failed to write " + path.string() + ": " + std::strerror(code);
}

}  // namespace

Result<std::filesystem::path> make_temp_folder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  // A temporary path that cannot be found falls back to /tmp rather than failing.
  if (error) base = "/tmp";
  std::string pattern = (base / "ruri-update-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so afterwards `pattern` holds the name of the folder it
  // made.
  if (!mkdtemp(pattern.data()))
    return make_error("failed to make a temporary folder in " + base.string() + ": " +
                      std::strerror(errno));
  return std::filesystem::path(pattern);
}

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool executable) {
  // O_EXCL with O_NOFOLLOW fails when anything, a symbolic link included, already has the name.
  // Mode 0700 is used only for a file that is to be run.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, executable ? 0700 : 0600);
  if (fd < 0) return make_error(write_error(path, errno));
  return NewFile(path, fd);
}

// The moved-from file is left with -1, so its destructor closes nothing.
NewFile::NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status NewFile::write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(write_error(path_, errno));
    // A write that takes no bytes is reported as EIO rather than retried forever.
    if (n == 0) return make_error(write_error(path_, EIO));
    done += static_cast<size_t>(n);
  }
  return {};
}

Status NewFile::finish() {
  // fd_ is cleared before closing, so the destructor never closes it again, even when close fails.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return make_error(write_error(path_, errno));
  return {};
}

Status start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into `texts`, which must stay alive until posix_spawn returns; argv[0] is the
  // program's own path.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that it outlives whatever ends ours.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its process group id.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Descriptors that a library opened without close-on-exec stay ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child every descriptor from 3 up is closed, leaving standard input, output and error
  // inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno. The pid is not kept, so nothing
  // here waits for the installer.
  int code = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) return make_error("failed to start the installer: " + std::string(std::strerror(code)));
  return {};
}

}  // namespace ruri::shell
