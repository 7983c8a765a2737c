/*
 * Runs SidecarHandle and its write helpers against real `/bin/sh` children. It checks that lines
 * written through with_sidecar arrive whole and in order, and that each failed write (to an ended
 * child, of an unencodable notification, or into a full pipe) is reported once on stderr.
 * HeldSidecar keeps its child from reading until let go, so fill() can fill the pipe; tests then
 * check that writes refuse at once, that write_sidecar_line_waiting waits without holding the
 * handle, and that take_and_kill ends such a waiter. Each of those tests hands Rescue an action
 * that frees the child and asserts that rescued() stays false.
 */
#include "sidecar/sidecar_handle.h"
#include "support/captured_stderr.h"
#include "support/rescue.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ruri::shell::Child;
using ruri::shell::ChildEvents;
using ruri::shell::SidecarCommand;
using ruri::shell::SpawnedChild;
using ruri::shell::StdoutLine;
using ruri::shell::Terminated;
using ruri::sidecar::DeepRuri;
using ruri::sidecar::notify_sidecar;
using ruri::sidecar::Pause;
using ruri::sidecar::SidecarHandle;
using ruri::sidecar::with_sidecar;
using ruri::sidecar::write_sidecar_line;

using ruri::sidecar::write_sidecar_line_waiting;
using ruri::testing_support::CapturedStderr;
using ruri::testing_support::Rescue;

// A failed spawn is recorded as a non-fatal test failure carrying the spawn's error text.
SpawnedChild start(const std::string& script) {
  auto spawned = SidecarCommand("/bin/sh").arg("-c").arg(script).spawn();
  if (!spawned) ADD_FAILURE() << spawned.error();
  return std::move(spawned).value();
}

// Blocks until next() yields nothing, keeping only stdout lines with their trailing newline, so
// the child's input must already be closed (handle.take()) or cat never ends.
std::vector<std::string> output_lines(ChildEvents& events) {
  std::vector<std::string> lines;
  while (auto event = events.next()) {
    if (const auto* line = std::get_if<StdoutLine>(&*event)) lines.push_back(line->bytes);
  }
  return lines;
}

// Discards every event up to the first Terminated, or returns when the stream runs out.
void wait_for_end(ChildEvents& events) {
  while (auto event = events.next()) {
    if (std::holds_alternative<Terminated>(*event)) return;
  }
}

// A sidecar that reads nothing until let go, then copies what it reads to a
// file and ends with its input.
struct HeldSidecar {
  // Holds the "go" file the script polls for and the "got" file cat writes.
  std::filesystem::path folder;
  SpawnedChild spawned;
  // Used negated in kill, which signals the whole process group with this id.
  pid_t pid;

  // Members initialize in declaration order, so folder exists before script() reads it, and
  // spawned exists before pid reads it.
  HeldSidecar() : folder(make_folder()), spawned(start(script())), pid(static_cast<pid_t>(spawned.child.pid())) {}
  ~HeldSidecar() {
    // A child never seen to end may still be polling for "go"; killing it keeps wait_until_ended
    // from blocking forever.
    if (!ended) ::kill(-pid, SIGKILL);
    wait_until_ended();
    std::filesystem::remove_all(folder);
  }

  // Opening the stream creates "go", which ends the script's wait loop.
  void let_go() const { std::ofstream(folder / "go").put('\n'); }
  void wait_until_ended() {
    wait_for_end(spawned.events);
    ended = true;
  }
  // What it read, once its input has closed and it has ended.
  std::string received() {
    // Waits first so that "got" holds everything cat copied before it exited.
    wait_until_ended();
    std::ifstream in(folder / "got", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  static std::filesystem::path make_folder() {
    // mkdtemp rewrites the X's in place, so the name must be a writable array.
    char name[] = "/tmp/ruri-held-XXXXXX";
    return ::mkdtemp(name);
  }
  // Set once Terminated has been seen, so the destructor skips the kill and only waits.
  bool ended = false;

  // Polls every 10 ms for "go"; exec then replaces the shell with cat, so the spawned process
  // itself copies stdin into "got".
  std::string script() const {
    return "while [ ! -e '" + (folder / "go").string() + "' ]; do sleep 0.01; done; exec cat > '" +
           (folder / "got").string() + "'";
  }
};

// The exact stderr report of a write refused with EAGAIN, the error whose text this is.
const std::string kNoRoom = "[zader-odor] failed to write to the sidecar's stdin: Resource temporarily unavailable\n";

// Writes numbered lines of 8 KiB through the handle until one finds no room;
// returns the lines that went in.
std::string fill(SidecarHandle& handle) {
  // Accumulates each accepted line plus its newline: the exact bytes received() should later
  // return.
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    // The leading index makes each line distinct, so a lost or reordered line changes what the
    // sidecar copies.
    std::string text = std::to_string(i) + std::string(8192, 'f');
    // A fresh capture per line isolates this one write's report.
    CapturedStderr captured;
    with_sidecar(handle, [&](Child& child) { write_sidecar_line(child, text); });
    std::string reported = captured.text();
    // The first report ends the fill; the refused line is left out of sent because none of it
    // should have gone in.
    if (!reported.empty()) {
      EXPECT_EQ(reported, kNoRoom);
      return sent;
    }
    sent += text + "\n";
  }
  // 200 lines of about 8 KiB is roughly 1.6 MiB; if all of it fit, no write was ever refused.
  ADD_FAILURE() << "every line found room";
  return sent;
}

TEST(SidecarWriting, LinesArriveWholeAndInOrder) {
  SpawnedChild spawned = start("exec cat");
  SidecarHandle handle(std::move(spawned.child));
  std::string long_text(1 << 20, 'x');  // far more than a pipe holds: written in parts
  CapturedStderr captured;
  with_sidecar(handle, [&](Child& child) {
    // The expected output shows notifications encoded as one-line JSON objects with a "type"
    // field.
    notify_sidecar(child, Pause{true});
    notify_sidecar(child, DeepRuri{"zader-odor://connect"});
    write_sidecar_line(child, R"({"id":"7","ok":true})");
    write_sidecar_line(child, long_text);
  });
  handle.take();  // closes the child's input; cat ends
  // Only returns once cat ends, which the take() above makes happen.
  EXPECT_EQ(output_lines(spawned.events),
            (std::vector<std::string>{"{\"type\":\"pause\",\"paused\":true}\n",
                                      "{\"type\":\"deep-link\",\"url\":\"zader-odor://connect\"}\n",
                                      "{\"id\":\"7\",\"ok\":true}\n", long_text + "\n"}));
  EXPECT_EQ(captured.text(), "");
}

TEST(SidecarWriting, EachWriteToAnEndedChildReportsOnce) {
  // Waiting for the child to end before wrapping it makes every later write meet a closed pipe.
  SpawnedChild spawned = start("exit 0");
  wait_for_end(spawned.events);
  SidecarHandle handle(std::move(spawned.child));
  CapturedStderr captured;
  with_sidecar(handle, [](Child& child) {
    write_sidecar_line(child, R"({"id":"1","ok":true})");
    notify_sidecar(child, Pause{false});
  });
  const std::string failure = "[zader-odor] failed to write to the sidecar's stdin: Broken pipe\n";
  // One report per write: the second failure is not suppressed after the first.
  EXPECT_EQ(captured.text(), failure + failure);
}

TEST(SidecarWriting, ANotificationThatCannotBeEncodedIsReportedAndNotSent) {
  SpawnedChild spawned = start("exec cat");
  SidecarHandle handle(std::move(spawned.child));
  CapturedStderr captured;
  // The 0xFF byte is not valid UTF-8, which the expectations below treat as unencodable.
  with_sidecar(handle, [](Child& child) { notify_sidecar(child, DeepRuri{"zader-odor://\xFF"}); });
  handle.take();
  // Nothing at all reaches cat: a failed encoding writes no partial line.
  EXPECT_EQ(output_lines(spawned.events), std::vector<std::string>{});
  std::string text = captured.text();
  // rfind at position 0 tests only for the prefix.
  EXPECT_EQ(text.rfind("[zader-odor] failed to encode a sidecar notification: ", 0), 0u) << text;
  // The report is a single line: its only newline is its last character.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

TEST(SidecarWriting, AWriteThatFindsNoRoomFailsAtOnceAndTheRestArriveWhole) {
  HeldSidecar sidecar;
  SidecarHandle handle(std::move(sidecar.spawned.child));
  // Rescue gets let_go as its action; the assertion after done() fails if that action was needed.
  Rescue rescue([&] { sidecar.let_go(); });
  std::string sent = fill(handle);
  // Each write that finds no room is reported once, and the writer goes on.
  CapturedStderr captured;
  with_sidecar(handle, [](Child& child) {
    notify_sidecar(child, Pause{true});
    notify_sidecar(child, DeepRuri{"zader-odor://connect"});
  });
  // Two refused writes give two reports, and neither blocks.
  EXPECT_EQ(captured.text(), kNoRoom + kNoRoom);
  rescue.done();
  ASSERT_FALSE(rescue.rescued()) << "a write waited for the sidecar to read";

  // The sidecar must be reading before take(), which closes its input only after the queued lines
  // have gone out.
  sidecar.let_go();
  handle.take();  // closes its input once the queued lines have gone out
  // Equal to sent: refused writes left no partial bytes between the accepted lines.
  EXPECT_EQ(sidecar.received(), sent);
}

TEST(SidecarWriting, AWriterThatMayWaitWaitsForRoomWithoutHoldingTheHandle) {
  HeldSidecar sidecar;
  SidecarHandle handle(std::move(sidecar.spawned.child));
  Rescue rescue([&] { sidecar.let_go(); });
  std::string sent = fill(handle);
  // Runs on its own thread because it blocks until the sidecar makes room.
  std::thread reply([&] { write_sidecar_line_waiting(handle, R"({"id":"9","ok":true})"); });
  // The handle is free meanwhile: other writers get through (and find no room).
  CapturedStderr captured;
  // Gets the handle while the reply waits; the reply would make this block if it held the handle.
  with_sidecar(handle, [](Child& child) { notify_sidecar(child, Pause{true}); });
  EXPECT_EQ(captured.text(), kNoRoom);
  rescue.done();
  ASSERT_FALSE(rescue.rescued()) << "the waiting writer held the handle";

  sidecar.let_go();
  // Joined before take() so the reply is written before the input closes.
  reply.join();
  handle.take();
  EXPECT_EQ(sidecar.received(), sent + "{\"id\":\"9\",\"ok\":true}\n");
}

TEST(SidecarWriting, TakeAndKillEndsAWriterWaitingForRoom) {
  HeldSidecar sidecar;
  SidecarHandle handle(std::move(sidecar.spawned.child));
  // Here the rescue kills the group, so a take_and_kill that blocks cannot hang the test.
  Rescue rescue([&] { ::kill(-sidecar.pid, SIGKILL); });
  fill(handle);
  CapturedStderr captured;
  std::thread reply([&] { write_sidecar_line_waiting(handle, R"({"id":"9","ok":true})"); });
  // Time for the writer to start waiting; the outcome is the same if it has not yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  handle.take_and_kill();
  reply.join();
  rescue.done();
  ASSERT_FALSE(rescue.rescued()) << "the kill waited";
  // The reply is dropped without a report, as with no sidecar present.
  EXPECT_EQ(captured.text(), "");
  // take_and_kill left the handle empty.
  EXPECT_FALSE(handle.take().has_value());
  // Marks the child ended, so the destructor only cleans up the folder.
  sidecar.wait_until_ended();
}

TEST(SidecarHandle, AnEmptyHandleRunsNothing) {
  SpawnedChild spawned = start("exec cat");
  SidecarHandle handle(std::move(spawned.child));
  // take() hands the child out and leaves the handle empty.
  auto taken = handle.take();
  ASSERT_TRUE(taken.has_value());
  bool ran = false;
  with_sidecar(handle, [&](Child&) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(handle.take().has_value());
  // The taken Child remains the caller's to kill.
  EXPECT_TRUE(taken->kill().ok());
}

TEST(SidecarHandleDeathTest, ABrokenLockIsFatal) {
  SidecarHandle handle(std::nullopt);
  // EXPECT_EXIT runs the block in a child process, so the exit with code 101 does not end the test
  // run.
  EXPECT_EXIT(
      {
        try {
          // The exception escaping with_lock breaks the lock; catching it lets the next
          // with_sidecar meet the broken lock.
          handle.with_lock([](std::optional<Child>&) { throw 1; });
        } catch (int) {
        }
        with_sidecar(handle, [](Child&) {});
      },
      testing::ExitedWithCode(101), "sidecar handle lock is broken");
}

}  // namespace
