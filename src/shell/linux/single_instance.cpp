// One instance per user on Linux: a lock file held with flock and a Unix socket
// in the user's runtime folder. Hand-overs are accepted only from the same user.

#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/utf8.h"
#include "config/app_context.h"
#include "shell/main_thread.h"

namespace ruri::shell {
namespace {

constexpr int kHandOverSeconds = 10;
constexpr size_t kLargestHandOver = 1 << 20;

// $XDG_RUNTIME_DIR, else a folder of our own that only this user may use.
std::optional<std::filesystem::path> runtime_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime);
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::geteuid()));
  ::mkdir(folder.c_str(), 0700);
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 0077) != 0) {
    return std::nullopt;
  }
  return folder;
}

bool fill_address(sockaddr_un& address, const std::filesystem::path& path) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

void set_timeouts(int fd) {
  timeval limit{kHandOverSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Reads the hand-over text up to its zero byte (or the end), within the time limit.
std::optional<std::string> read_hand_over(int fd) {
  std::string text;
  char block[4096];
  while (text.size() < kLargestHandOver) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
    size_t end = text.find('\0');
    if (end != std::string::npos) return text.substr(0, end);
  }
  return std::nullopt;
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

std::string current_directory() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.native();
}

struct Listener {
  AppHandle app;
  SingleInstancePlugin::Callback callback;
};

gboolean accept_hand_over(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return G_SOURCE_CONTINUE;
  if (!same_user(connection)) {
    ::close(connection);
    return G_SOURCE_CONTINUE;
  }
  // The text is read off the main thread; the callback runs on it.
  AppHandle app = listener->app;
  auto callback = listener->callback;
  std::thread([connection, app, callback] {
    set_timeouts(connection);
    std::optional<std::string> text = read_hand_over(connection);
    ::close(connection);
    if (!text) return;
    HandOver hand_over = decode_hand_over(*text);
    app.main_thread().post([app, callback, hand_over] { callback(app, hand_over.arguments, hand_over.working_directory); });
  }).detach();
  return G_SOURCE_CONTINUE;
}

}  // namespace

SingleInstancePlugin::~SingleInstancePlugin() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status SingleInstancePlugin::initialize(AppHandle app) {
  const std::string& identifier = app.context().identifier;
  auto folder = runtime_folder(identifier);
  if (!folder) return {};  // no private place for the lock: run as an instance of its own
  std::filesystem::path lock_path = *folder / (identifier + "-sim");
  std::filesystem::path socket_path = *folder / (identifier + "-sic");
  sockaddr_un address;
  if (!fill_address(address, socket_path)) return {};

  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return {};
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Another instance holds the lock: hand over to it if it listens.
    int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection >= 0 && ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      set_timeouts(connection);
      std::vector<std::string> arguments;
      for (const std::string& argument : app.arguments()) arguments.push_back(decode_utf8_lossy(argument));
      HandOver hand_over{decode_utf8_lossy(current_directory()), std::move(arguments)};
      (void)write_all(connection, encode_hand_over(hand_over) + std::string(1, '\0'));
      ::close(connection);
      std::fflush(nullptr);
      ::_exit(0);
    }
    if (connection >= 0) ::close(connection);
    ::close(lock_fd_);
    lock_fd_ = -1;
    return {};
  }

  ::unlink(socket_path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return {};
  mode_t previous = ::umask(0077);
  bool bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return {};
  }
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, listen_fd_, G_IO_IN, accept_hand_over, new Listener{app, callback_},
                     [](gpointer data) { delete static_cast<Listener*>(data); });
  return {};
}

}  // namespace ruri::shell
