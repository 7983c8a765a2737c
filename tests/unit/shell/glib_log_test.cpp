#include "shell/linux/glib_log.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/diagnostics.h"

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

TEST(ToolkitMessages, AStalledStandardErrorHoldsUpNoWarningAndWhatFitsArrivesInOrder) {
  send_toolkit_messages_to_diagnostics();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  fill(ends[1]);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);

  // GLib's own writer would wait in the first of these until someone reads.
  for (int i = 0; i < 5000; ++i) g_warning("toolkit warning %d", i);

  std::string seen;
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  char block[65536];
  auto deadline = std::chrono::steady_clock::now() + 30s;
  bool drained = false;
  while (!drained && std::chrono::steady_clock::now() < deadline) {
    ssize_t got;
    while ((got = ::read(ends[0], block, sizeof block)) > 0) seen.append(block, static_cast<size_t>(got));
    drained = drain_stderr(10ms);
  }
  ssize_t got;
  while ((got = ::read(ends[0], block, sizeof block)) > 0) seen.append(block, static_cast<size_t>(got));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);

  ASSERT_TRUE(drained);
  size_t first = seen.find("WARNING **: ");
  ASSERT_NE(first, std::string::npos) << seen.substr(0, 300);
  EXPECT_NE(seen.find("toolkit warning 0\n", first), std::string::npos);
  EXPECT_LT(seen.find("toolkit warning 0\n"), seen.find("toolkit warning 1\n"));
  EXPECT_NE(seen.find(" of diagnostics while standard error was not draining\n"), std::string::npos);
}

}  // namespace
}  // namespace ruri::shell::linux_gtk
