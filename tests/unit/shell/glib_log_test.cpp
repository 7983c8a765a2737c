#include "shell/linux/glib_log.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/diagnostics.h"
#include "support/standard_error_switch.h"

extern char** environ;

namespace ruri::shell::linux_gtk {
namespace {

using namespace std::chrono_literals;

// Fills the pipe so that the next write to it waits.
void fill(int write_end) {
  int flags = ::fcntl(write_end, F_GETFL);
  ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
  std::string block(4096, 'x');
  while (::write(write_end, block.data(), block.size()) > 0) {
  }
  ::fcntl(write_end, F_SETFL, flags);
}

// Standard error a pipe that is full, so that the next write to it waits, for as
// long as this lives; `read_until_drained` lets what waits through.
class StalledStandardError {
 public:
  StalledStandardError() {
    EXPECT_EQ(::pipe(ends_), 0);
    fill(ends_[1]);
    switched_.emplace(ends_[1]);
  }
  ~StalledStandardError() {
    restore();
    ::close(ends_[0]);
    ::close(ends_[1]);
  }

  // Reads until every diagnostic written so far has passed, within half a
  // minute; what was read, and whether it all passed.
  std::string read_until_drained(bool& drained) {
    std::string seen;
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    char block[65536];
    auto deadline = std::chrono::steady_clock::now() + 30s;
    drained = false;
    while (!drained && std::chrono::steady_clock::now() < deadline) {
      read_what_waits(block, sizeof block, seen);
      drained = drain_stderr(10ms);
    }
    read_what_waits(block, sizeof block, seen);
    restore();
    return seen;
  }

 private:
  void read_what_waits(char* block, size_t size, std::string& seen) {
    ssize_t got;
    while ((got = ::read(ends_[0], block, size)) > 0) seen.append(block, static_cast<size_t>(got));
  }
  void restore() { switched_.reset(); }

  int ends_[2] = {-1, -1};
  std::optional<testing_support::StandardErrorSwitch> switched_;
};

TEST(ToolkitMessages, AStalledStandardErrorHoldsUpNoWarningAndWhatFitsArrivesInOrder) {
  send_toolkit_messages_to_diagnostics();
  StalledStandardError stalled;

  // GLib's own writer would wait in the first of these until someone reads.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> warned = done->get_future();
  std::thread([done] {
    for (int i = 0; i < 5000; ++i) g_warning("toolkit warning %d", i);
    done->set_value();
  }).detach();
  bool returned = warned.wait_for(30s) == std::future_status::ready;

  bool drained = false;
  std::string seen = stalled.read_until_drained(drained);
  ASSERT_TRUE(returned) << "the thread that warns waited 30 s for standard error";
  ASSERT_TRUE(drained);
  size_t first = seen.find("WARNING **: ");
  ASSERT_NE(first, std::string::npos) << seen.substr(0, 300);
  EXPECT_NE(seen.find("toolkit warning 0\n", first), std::string::npos);
  EXPECT_LT(seen.find("toolkit warning 0\n"), seen.find("toolkit warning 1\n"));
  EXPECT_NE(seen.find(" of diagnostics while standard error was not draining\n"), std::string::npos);
}

// None of the levels below an error waits for a standard error that stays full,
// not even for a while: more messages of each level than the buffer holds
// return at once.
TEST(ToolkitMessages, NoLevelBelowAnErrorHoldsItsThreadOnAStalledStandardError) {
  send_toolkit_messages_to_diagnostics();
  ::setenv("G_MESSAGES_DEBUG", "all", 1);  // info and debug messages are written too
  const struct {
    GLogLevelFlags level;
    const char* name;
  } levels[] = {
      {G_LOG_LEVEL_CRITICAL, "critical"}, {G_LOG_LEVEL_WARNING, "warning"}, {G_LOG_LEVEL_MESSAGE, "message"},
      {G_LOG_LEVEL_INFO, "info"},         {G_LOG_LEVEL_DEBUG, "debug"},
  };
  // One bound for all the levels: levels that wait fail the test well within its own timeout.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (const auto& [level, name] : levels) {
    SCOPED_TRACE(name);
    StalledStandardError stalled;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> logged = done->get_future();
    std::thread([done, level = level, name = name] {
      for (int i = 0; i < 1000; ++i) g_log("ruri-test", level, "%s message %d", name, i);
      done->set_value();
    }).detach();
    bool returned = logged.wait_until(deadline) == std::future_status::ready;
    bool drained = false;
    std::string seen = stalled.read_until_drained(drained);
    EXPECT_TRUE(returned) << "the thread that logs waited for standard error; the levels had 30 s for their messages";
    EXPECT_TRUE(drained);
    EXPECT_NE(seen.find(std::string(name) + " message 0\n"), std::string::npos) << seen.substr(0, 300);
    // Else what it still logs reaches the next level's standard error.
    ASSERT_EQ(logged.wait_for(30s), std::future_status::ready)
        << "the thread that logs did not end within 30 s of standard error draining";
  }
}

std::string read_to_end(int fd) {
  std::string text;
  char block[65536];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
  return text;
}

// GLib ends the process right after a fatal message; with standard error full
// until a moment later, the message still arrives.
TEST(ToolkitMessages, AFatalMessageIsWrittenBeforeGLibEndsTheProcess) {
  int err[2], out[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  fill(err[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  char program[] = RURI_FATAL_TOOLKIT_MESSAGE;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);

  char ready[6] = {};
  ASSERT_EQ(::read(out[0], ready, sizeof ready), 6) << "the child never got to its message";
  // By now GLib has ended the child, unless it waits for its message to be read.
  std::this_thread::sleep_for(100ms);
  std::string seen = read_to_end(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out[0]);
  ::close(err[0]);

  EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
  std::string written = seen.substr(std::min(seen.size(), seen.find_first_not_of('x')));
  EXPECT_NE(written.find("ERROR **: "), std::string::npos) << written;
  EXPECT_NE(seen.find("readPIDFromPeer: Unexpected short read from PID socket\n"), std::string::npos);
}

}  // namespace
}  // namespace ruri::shell::linux_gtk
