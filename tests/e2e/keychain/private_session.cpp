#include "private_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace ruri::keyring_testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);

// Runs argv with the given standard streams; the child is killed when this
// process ends, however it ends.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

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

// One line from `fd`, waiting at most the start limit.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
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
  return g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
}

}  // namespace

void PrivateSession::SetUp() {
  char pattern[] = "/tmp/ruri-keychain-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  namespace fs = std::filesystem;
  for (const char* folder : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root_ + "/" + folder);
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
  ASSERT_NO_FATAL_FAILURE(start_bus());
  if (store_ == SecretStore::unlocked) {
    ASSERT_NO_FATAL_FAILURE(start_keyring());
  }
}

void PrivateSession::start_bus() {
  // The tests' bus configuration: no service folders, so a Secret Service
  // exists only when the test starts one.
  std::ifstream template_file(RURI_TEST_BUS_CONFIG);
  ASSERT_TRUE(template_file) << "cannot read " << RURI_TEST_BUS_CONFIG;
  std::string config((std::istreambuf_iterator<char>(template_file)), std::istreambuf_iterator<char>());
  config.replace(config.find("@ROOT@"), 6, root_);
  {
    std::ofstream(root_ + "/bus.conf") << config;
  }
  int address[2];
  ASSERT_EQ(pipe2(address, O_CLOEXEC), 0);
  const int quiet = open((root_ + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  bus_ = spawn({"dbus-daemon", "--config-file=" + root_ + "/bus.conf", "--nofork", "--nopidfile", "--print-address=1"},
               null_in, address[1], quiet);
  close(address[1]);
  close(quiet);
  close(null_in);
  const std::string line = read_line(address[0]);
  close(address[0]);
  ASSERT_FALSE(line.empty()) << "dbus-daemon gave no address";
  setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
}

void PrivateSession::start_keyring() {
  int password[2];
  ASSERT_EQ(pipe2(password, O_CLOEXEC), 0);
  const int quiet = open((root_ + "/keyring.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, password[0], quiet,
                   quiet);
  close(password[0]);
  close(quiet);
  const std::string secret = "test-login-password";
  ASSERT_EQ(write(password[1], secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
  close(password[1]);

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << (error ? error->message : "");
  // Ready once the default alias names the unlocked login collection.
  std::string collection;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (collection.empty() && std::chrono::steady_clock::now() < deadline) {
    if (GVariant* reply = call_bus(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"))) {
      const char* path = nullptr;
      g_variant_get(reply, "(&o)", &path);
      if (std::string(path) != "/") collection = path;
      g_variant_unref(reply);
    }
    if (collection.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(collection.empty()) << "the keyring daemon has no default collection";
  GVariant* locked = call_bus(bus, "org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties",
                              "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  ASSERT_NE(locked, nullptr);
  GVariant* value = nullptr;
  g_variant_get(locked, "(v)", &value);
  EXPECT_FALSE(g_variant_get_boolean(value)) << "the default collection is locked";
  g_variant_unref(value);
  g_variant_unref(locked);
  g_object_unref(bus);
}

void PrivateSession::TearDown() {
  // The process's bus connection would end the process when the bus goes.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  stop(keyring_);
  stop(bus_);
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

}  // namespace ruri::keyring_testing
