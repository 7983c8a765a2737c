#include "shell/installer_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace ruri::shell {

Result<std::filesystem::path> make_temp_folder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "ruri-update-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return make_error(std::string("failed to make a temporary folder: ") + std::strerror(errno));
  return std::filesystem::path(pattern);
}

Status write_file(const std::filesystem::path& path, const std::string& bytes, bool executable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0700 : 0600);
  if (fd < 0) return make_error("failed to write " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = errno;
      ::close(fd);
      return make_error("failed to write " + path.string() + ": " + std::strerror(code));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return make_error("failed to write " + path.string() + ": " + std::strerror(errno));
  return {};
}

bool looks_like_native_program(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  std::string_view start(head, static_cast<size_t>(in.gcount()));
  return start.starts_with("\x7f" "ELF") || start.starts_with("#!");
}

Status start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that it outlives whatever ends ours.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  int code = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) return make_error("failed to start the installer: " + std::string(std::strerror(code)));
  return {};
}

}  // namespace ruri::shell
