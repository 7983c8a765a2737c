/*
 * Builds a throwaway session for each test binary: a temporary root that holds HOME and the XDG
 * folders, a dbus-daemon started from the tests' configuration, and, for SecretStore::unlocked, a
 * gnome-keyring-daemon that is waited on until its default collection is unlocked.
 * run_in_private_session calls start, then the optional prepare step, then all tests, then stop.
 * stop turns off exit-on-close on the shared bus connection, stops the keyring and then the bus,
 * kills every remaining descendant, which stay below this process because it is a subreaper, and
 * removes the root. spawn gives each child a death signal, so children also die when this process
 * exits without calling stop.
 */
#include "private_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

namespace ruri::keyring_testing {
namespace {

// Bounds both the wait for a line from a child and the wait for the keyring's default collection.
constexpr auto kStartLimit = std::chrono::seconds(15);

// Runs argv with the given standard streams; the child is killed when this
// process ends, however it ends.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  // Taken before fork so the child can tell whether it was already reparented before its death
  // signal was set.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died between fork and prctl, the death signal would never arrive, so the child
  // exits at once.
  if (getppid() != parent) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // execvp searches PATH; if it fails, _exit(127) ends the child without running the parent's exit
  // handlers.
  execvp(args[0], args.data());
  _exit(127);
}

// Sends SIGTERM, then polls for up to 100 times 20 ms, that is two seconds, before SIGKILL and a
// blocking wait. Setting pid to -1 makes a second call a no-op.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Every process below `root`, read from /proc. The process is a subreaper,
// so what its children leave behind stays below it.
std::vector<pid_t> descendants_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      // Non-numeric entries such as "self" parse as 0 and are skipped.
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The name in parentheses may hold spaces; the parent follows the state after it.
      const auto end = line.rfind(')');
      if (end == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      // Records each process under its parent; a process that exited between readdir and reading
      // its stat is skipped.
      if (std::sscanf(line.c_str() + end + 1, " %c %d", &state, &parent) == 2) children.emplace(parent, pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> found;
  // Walks down from root through every level of children, not only direct ones.
  std::vector<pid_t> queue{root};
  while (!queue.empty()) {
    const pid_t parent = queue.back();
    queue.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  return found;
}

// Kills whatever is still running below this process and reaps what was
// handed to it.
void end_descendants() {
  // Repeats for up to 50 rounds, because killing a process can hand its children to this subreaper
  // after the scan. waitpid(-1) reaps both this process's own children and those orphans.
  for (int round = 0; round < 50; ++round) {
    const auto left = descendants_of(getpid());
    if (left.empty()) return;
    for (const pid_t pid : left) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One line from `fd`, waiting at most the start limit.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // Reads one byte at a time so that nothing past the newline is consumed. It returns the empty
  // text on timeout, end of file or error, and callers treat the empty text as failure.
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
    char c;
    if (read(fd, &c, 1) != 1) return {};
    line.push_back(c);
  }
  line.pop_back();
  return line;
}

GVariant* call_bus(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                   const char* method, GVariant* arguments) {
  // NO_AUTO_START makes a call to an absent service fail instead of starting one. The timeout is
  // two seconds, errors are dropped, and the caller receives nullptr.
  return g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
}

std::string log_of(const std::string& path) {
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Appended to failure messages so a child's own output explains why it did not start.
  return text.empty() ? std::string() : "; its output: " + text;
}

}  // namespace

std::string PrivateSession::start() {
  // Whatever the daemons start, and whatever is orphaned below them, stays
  // below this process until stop() ends it.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return "cannot become a subreaper";
  char pattern[] = "/tmp/ruri-keychain-XXXXXX";
  if (!mkdtemp(pattern)) return "cannot make a temporary folder";
  root_ = pattern;
  namespace fs = std::filesystem;
  for (const char* folder : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root_ + "/" + folder);
  // owner_all gives only the owner access, the 0700 mode the XDG runtime folder is expected to
  // have.
  fs::permissions(root_ + "/runtime", fs::perms::owner_all);
  setenv("HOME", (root_ + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
  // No display: no bus is launched on demand and no unlock prompt can appear.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL"}) {
    unsetenv(name);
  }
  // The bus comes first, because the keyring daemon registers on the bus that start_bus names in
  // DBUS_SESSION_BUS_ADDRESS.
  if (auto failure = start_bus(); !failure.empty()) return failure;
  if (store_ == SecretStore::unlocked) return start_keyring();
  return {};
}

std::string PrivateSession::start_bus() {
  // The tests' bus configuration: no service folders, so a Secret Service
  // exists only when the test starts one.
  std::ifstream template_file(RURI_TEST_BUS_CONFIG);
  if (!template_file) return std::string("cannot read ") + RURI_TEST_BUS_CONFIG;
  std::string config((std::istreambuf_iterator<char>(template_file)), std::istreambuf_iterator<char>());
  // Every mark, the one in the comment included: the file is read whole.
  const std::string mark = "@ROOT@";
  // After each replacement, the search resumes past the inserted root, so the inserted text is
  // never searched again.
  for (auto at = config.find(mark); at != std::string::npos; at = config.find(mark, at + root_.size())) {
    config.replace(at, mark.size(), root_);
  }
  {
    // Scoped so the file is flushed and closed before dbus-daemon reads it.
    std::ofstream(root_ + "/bus.conf") << config;
  }
  int address[2];
  // O_CLOEXEC keeps the pipe out of other children; dup2 onto 0, 1 and 2 in spawn clears the flag
  // on those copies, so the daemon receives only its three streams.
  if (pipe2(address, O_CLOEXEC) != 0) return "cannot make a pipe";
  const std::string log = root_ + "/bus.log";
  const int quiet = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  bus_ = spawn({"dbus-daemon", "--config-file=" + root_ + "/bus.conf", "--nofork", "--nopidfile", "--print-address=1"},
               null_in, address[1], quiet);
  // The parent closes its copy of the write end, so read_line sees end of file if the daemon exits
  // without printing.
  close(address[1]);
  close(quiet);
  close(null_in);
  const std::string line = read_line(address[0]);
  close(address[0]);
  if (line.empty()) return "dbus-daemon gave no address" + log_of(log);
  setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
  return {};
}

std::string PrivateSession::start_keyring() {
  int password[2];
  if (pipe2(password, O_CLOEXEC) != 0) return "cannot make a pipe";
  const std::string log = root_ + "/keyring.log";
  const int quiet = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // With --unlock the daemon reads the login password from standard input, which here is the read
  // end of the pipe.
  keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, password[0], quiet,
                   quiet);
  close(password[0]);
  close(quiet);
  const std::string secret = "test-login-password";
  const bool written = write(password[1], secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  // Closing the write end ends the password input.
  close(password[1]);
  if (!written) return "cannot hand the keyring daemon its password" + log_of(log);

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string failure = std::string("cannot reach the private bus: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return failure;
  }
  // Ready once the default alias names the unlocked login collection.
  std::string collection;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (collection.empty() && std::chrono::steady_clock::now() < deadline) {
    // ReadAlias answers "/" while no default collection exists yet, so this polls every 50 ms
    // until a real path appears or the deadline passes.
    if (GVariant* reply = call_bus(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"))) {
      const char* path = nullptr;
      g_variant_get(reply, "(&o)", &path);
      if (std::string(path) != "/") collection = path;
      g_variant_unref(reply);
    }
    if (collection.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string failure;
  if (collection.empty()) {
    failure = "the keyring daemon has no default collection" + log_of(log);
  } else if (GVariant* locked = call_bus(bus, "org.freedesktop.secrets", collection.c_str(),
                                         "org.freedesktop.DBus.Properties", "Get",
                                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"))) {
    GVariant* value = nullptr;
    // Properties.Get wraps the value in a variant, so the boolean is unpacked from "(v)".
    g_variant_get(locked, "(v)", &value);
    if (g_variant_get_boolean(value)) failure = "the default collection is locked";
    g_variant_unref(value);
    g_variant_unref(locked);
  } else {
    failure = "the default collection does not say whether it is locked";
  }
  // Drops this function's reference to the shared session connection that g_bus_get_sync returned.
  g_object_unref(bus);
  return failure;
}

std::string start_on_bus(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // Needs the runtime folder and bus address that PrivateSession::start sets, so it can only run
  // inside a started session.
  if (!runtime || !getenv("DBUS_SESSION_BUS_ADDRESS")) return "no private session to start " + command + " in";
  int said[2];
  if (pipe2(said, O_CLOEXEC) != 0) return "cannot make a pipe";
  const std::string log = std::string(runtime) + "/started-on-bus.log";
  // Opened with O_APPEND, so several helpers can share one log.
  const int quiet = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The child's pid is not kept; stop ends the child through end_descendants.
  spawn(argv, null_in, said[1], quiet);
  close(said[1]);
  close(quiet);
  close(null_in);
  const std::string line = read_line(said[0]);
  close(said[0]);
  // The child must print exactly the line "ready" on its standard output within the start limit.
  if (line != "ready") return command + " did not say it was ready" + log_of(log);
  return {};
}

void PrivateSession::stop() {
  // The process's bus connection would end the process when the bus goes.
  if (getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
  }
  // The keyring is stopped before the bus it is connected to.
  keyring_testing::stop(keyring_);
  keyring_testing::stop(bus_);
  end_descendants();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing.
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  root_.clear();
}

int run_in_private_session(int argc, char** argv, SecretStore store, const std::function<std::string()>& prepare) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no session.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  PrivateSession session(store);
  std::string failure = session.start();
  if (failure.empty() && prepare) failure = prepare();
  if (!failure.empty()) {
    // Not a skip: a test that cannot have its world has failed.
    std::fprintf(stderr, "FAILED: the keychain tests' private session could not be set up: %s\n", failure.c_str());
    // Returns 1 without running any test.
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  session.stop();
  return result;
}

}  // namespace ruri::keyring_testing
