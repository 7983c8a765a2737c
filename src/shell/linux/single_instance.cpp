// One instance per user on Linux: a lock file held with flock and a Unix socket
// in a folder only this user can use. Hand-overs are accepted only from the same
// user and are read on the main loop without blocking: no thread per connection,
// a bound on how many are read at once and on the time each may take.

#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/diagnostics.h"
#include "common/utf8.h"
#include "config/app_context.h"
#include "shell/main_thread.h"

namespace ruri::shell {
namespace {

constexpr int kHandOverSeconds = 10;
constexpr size_t kLargestHandOver = 1 << 20;
// Far more than second starts ever overlap; beyond it new connections are closed.
constexpr size_t kMostHandOversAtOnce = 256;
constexpr int kAcceptsPerTurn = 64;
constexpr int kBacklog = 64;
// After the process ran out of descriptors, waiting connections are left queued this long.
constexpr gint64 kAcceptPauseMicroseconds = 100 * 1000;

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

bool fill_address(sockaddr_un& address, const std::string& path) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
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

// Sends this start's hand-over to the instance listening at `address`; false when
// no instance of this user's listens there.
bool send_hand_over(const sockaddr_un& address, const std::vector<std::string>& program_arguments) {
  int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return false;
  set_timeouts(connection);  // also bounds the wait for a listener whose queue is full
  bool found =
      ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && same_user(connection);
  if (found) {
    std::vector<std::string> arguments;
    for (const std::string& argument : program_arguments) arguments.push_back(decode_utf8_lossy(argument));
    HandOver hand_over{decode_utf8_lossy(current_directory()), std::move(arguments)};
    (void)write_all(connection, encode_hand_over(hand_over) + std::string(1, '\0'));
  }
  ::close(connection);
  return found;
}

// The listening socket and what its hand-overs go to.
struct Listener {
  AppHandle app;
  SingleInstancePlugin::Callback callback;
  int fd;
  size_t open = 0;  // hand-overs being read

  ~Listener() { ::close(fd); }
};

// One hand-over being read.
struct Reading {
  std::shared_ptr<Listener> listener;
  int fd;
  std::string text;
};

// GLib sources that watch one descriptor; their ready time is a deadline.
struct ListenSource {
  GSource source;
  gpointer tag;
  std::shared_ptr<Listener>* listener;
};

struct ReadSource {
  GSource source;
  gpointer tag;
  Reading* reading;
};

void deliver(const Reading& reading, std::string_view text) {
  HandOver hand_over = decode_hand_over(text);
  // Queued behind the event loop's first task, so windows exist when the callback runs.
  reading.listener->app.main_thread().post([app = reading.listener->app, callback = reading.listener->callback,
                                            hand_over = std::move(hand_over)] {
    callback(app, hand_over.arguments, hand_over.working_directory);
  });
}

// Reads what has arrived; true once the hand-over is over (delivered, ended early, too large or failed).
bool read_available(Reading& reading) {
  char block[4096];
  while (true) {
    ssize_t got = ::recv(reading.fd, block, sizeof block, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) return true;
    size_t searched = reading.text.size();
    reading.text.append(block, static_cast<size_t>(got));
    size_t end = reading.text.find('\0', searched);
    if (end != std::string::npos) {
      deliver(reading, std::string_view(reading.text).substr(0, end));
      return true;
    }
    if (reading.text.size() >= kLargestHandOver) return true;
  }
}

gboolean dispatch_reading(GSource* source, GSourceFunc, gpointer) {
  auto* watch = reinterpret_cast<ReadSource*>(source);
  try {
    if (g_source_query_unix_fd(source, watch->tag) != 0 && read_available(*watch->reading)) return G_SOURCE_REMOVE;
  } catch (const std::exception&) {
    return G_SOURCE_REMOVE;  // no memory for the text: this hand-over is dropped
  }
  // The time limit is for the whole hand-over, however slowly it trickles in.
  if (g_get_monotonic_time() >= g_source_get_ready_time(source)) return G_SOURCE_REMOVE;
  return G_SOURCE_CONTINUE;
}

void finalize_reading(GSource* source) {
  Reading* reading = reinterpret_cast<ReadSource*>(source)->reading;
  if (!reading) return;
  ::close(reading->fd);
  --reading->listener->open;
  delete reading;
}

GSourceFuncs reading_funcs = {nullptr, nullptr, dispatch_reading, finalize_reading, nullptr, nullptr};

void start_reading(const std::shared_ptr<Listener>& listener, int connection) {
  auto reading = std::make_unique<Reading>(listener, connection, std::string());
  GSource* source = g_source_new(&reading_funcs, sizeof(ReadSource));
  auto* watch = reinterpret_cast<ReadSource*>(source);
  watch->reading = reading.release();
  ++listener->open;
  watch->tag = g_source_add_unix_fd(source, connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_ready_time(source, g_get_monotonic_time() + kHandOverSeconds * G_USEC_PER_SEC);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Accepts what waits; false when the process is out of descriptors or memory for it.
bool accept_waiting(const std::shared_ptr<Listener>& listener) {
  for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
    int connection = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (!same_user(connection) || listener->open >= kMostHandOversAtOnce) {
      ::close(connection);
      continue;
    }
    try {
      start_reading(listener, connection);
    } catch (const std::exception&) {
      ::close(connection);
      return false;
    }
  }
  return true;
}

gboolean dispatch_listening(GSource* source, GSourceFunc, gpointer) {
  auto* watch = reinterpret_cast<ListenSource*>(source);
  if (g_source_get_ready_time(source) >= 0) {  // a pause has ended: watch the socket again
    g_source_set_ready_time(source, -1);
    g_source_modify_unix_fd(source, watch->tag, G_IO_IN);
    return G_SOURCE_CONTINUE;
  }
  if ((g_source_query_unix_fd(source, watch->tag) & G_IO_IN) && !accept_waiting(*watch->listener)) {
    // The waiting connection stays readable; pause instead of spinning on it.
    g_source_modify_unix_fd(source, watch->tag, static_cast<GIOCondition>(0));
    g_source_set_ready_time(source, g_get_monotonic_time() + kAcceptPauseMicroseconds);
  }
  return G_SOURCE_CONTINUE;
}

void finalize_listening(GSource* source) { delete reinterpret_cast<ListenSource*>(source)->listener; }

GSourceFuncs listening_funcs = {nullptr, nullptr, dispatch_listening, finalize_listening, nullptr, nullptr};

// Attaches the listening socket to the main loop; returns the source's id.
unsigned start_listening(std::shared_ptr<Listener> listener) {
  GSource* source = g_source_new(&listening_funcs, sizeof(ListenSource));
  auto* watch = reinterpret_cast<ListenSource*>(source);
  watch->tag = g_source_add_unix_fd(source, listener->fd, G_IO_IN);
  watch->listener = new std::shared_ptr<Listener>(std::move(listener));
  unsigned id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id;
}

// Where the lock and the socket live: $XDG_RUNTIME_DIR, else a folder in the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), where other users cannot
// create it first. `private_only` marks the latter, used only while it is private.
struct InstanceFolder {
  std::filesystem::path path;
  bool private_only = false;
};

InstanceFolder instance_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return {runtime, false};
  std::filesystem::path cache;
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  if (cache_home && cache_home[0] == '/') {
    cache = cache_home;
  } else {
    std::filesystem::path home = home_folder();
    if (home.empty()) return {{}, true};
    cache = home / ".cache";
  }
  return {cache / (identifier + "-instance"), true};
}

}  // namespace

Result<int> open_private_folder(const std::filesystem::path& folder, unsigned owner) {
  if (!folder.has_parent_path()) return make_error("no folder");
  // A fresh home may have no cache folder yet; what is made here is made private.
  g_mkdir_with_parents(folder.parent_path().c_str(), 0700);
  bool created = ::mkdir(folder.c_str(), 0700) == 0;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_error(folder.native() + " cannot be opened as a folder: " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == owner && created) ::fchmod(fd, 0700);  // whatever the umask
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner || (info.st_mode & 0777) != 0700) {
    ::close(fd);
    return make_error(folder.native() + " is not a folder of this user's with mode 0700");
  }
  return fd;
}

SingleInstancePlugin::~SingleInstancePlugin() {
  if (listen_source_ != 0) g_source_remove(listen_source_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

Status SingleInstancePlugin::initialize(AppHandle app) {
  const std::string& identifier = app.context().identifier;
  InstanceFolder folder = instance_folder(identifier);
  if (folder.path.empty()) return {};
  if (folder.private_only) {
    auto opened = open_private_folder(folder.path, ::geteuid());
    // Refused: an instance of its own, which makes nothing in a folder it cannot trust.
    if (!opened) return {};
    folder_fd_ = opened.value();
  } else {
    folder_fd_ = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) return {};
  }
  // The socket is named through the open folder: it is the folder checked above, and
  // a long path to it does not matter.
  sockaddr_un address;
  if (!fill_address(address, "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + identifier + "-sic")) return {};

  lock_fd_ = ::openat(folder_fd_, (identifier + "-sim").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return {};
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Another instance holds the lock: hand over to it if it listens.
    if (send_hand_over(address, app.arguments())) {
      end_process(0);
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
    return {};
  }

  ::unlinkat(folder_fd_, (identifier + "-sic").c_str(), 0);
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) return {};
  mode_t previous = ::umask(0077);
  bool bound = ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::listen(listen_fd, kBacklog) != 0) {
    ::close(listen_fd);
    return {};
  }
  listen_source_ = start_listening(std::make_shared<Listener>(app, callback_, listen_fd));
  return {};
}

}  // namespace ruri::shell
