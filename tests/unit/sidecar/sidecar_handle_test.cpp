#include "sidecar/sidecar_handle.h"
#include "support/captured_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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

using ruri::testing_support::CapturedStderr;

SpawnedChild start(const std::string& script) {
  auto spawned = SidecarCommand("/bin/sh").arg("-c").arg(script).spawn();
  if (!spawned) ADD_FAILURE() << spawned.error();
  return std::move(spawned).value();
}

std::vector<std::string> output_lines(ChildEvents& events) {
  std::vector<std::string> lines;
  while (auto event = events.next()) {
    if (const auto* line = std::get_if<StdoutLine>(&*event)) lines.push_back(line->bytes);
  }
  return lines;
}

void wait_for_end(ChildEvents& events) {
  while (auto event = events.next()) {
    if (std::holds_alternative<Terminated>(*event)) return;
  }
}

TEST(SidecarWriting, LinesArriveWholeAndInOrder) {
  SpawnedChild spawned = start("exec cat");
  SidecarHandle handle(std::move(spawned.child));
  std::string long_text(1 << 20, 'x');  // far more than a pipe holds: written in parts
  CapturedStderr captured;
  with_sidecar(handle, [&](Child& child) {
    notify_sidecar(child, Pause{true});
    notify_sidecar(child, DeepRuri{"zader-odor://connect"});
    write_sidecar_line(child, R"({"id":"7","ok":true})");
    write_sidecar_line(child, long_text);
  });
  handle.take();  // closes the child's input; cat ends
  EXPECT_EQ(output_lines(spawned.events),
            (std::vector<std::string>{"{\"type\":\"pause\",\"paused\":true}\n",
                                      "{\"type\":\"deep-link\",\"url\":\"zader-odor://connect\"}\n",
                                      "{\"id\":\"7\",\"ok\":true}\n", long_text + "\n"}));
  EXPECT_EQ(captured.text(), "");
}

TEST(SidecarWriting, EachWriteToAnEndedChildReportsOnce) {
  SpawnedChild spawned = start("exit 0");
  wait_for_end(spawned.events);
  SidecarHandle handle(std::move(spawned.child));
  CapturedStderr captured;
  with_sidecar(handle, [](Child& child) {
    write_sidecar_line(child, R"({"id":"1","ok":true})");
    notify_sidecar(child, Pause{false});
  });
  const std::string failure = "[zader-odor] failed to write to the sidecar's stdin: Broken pipe\n";
  EXPECT_EQ(captured.text(), failure + failure);
}

TEST(SidecarWriting, ANotificationThatCannotBeEncodedIsReportedAndNotSent) {
  SpawnedChild spawned = start("exec cat");
  SidecarHandle handle(std::move(spawned.child));
  CapturedStderr captured;
  with_sidecar(handle, [](Child& child) { notify_sidecar(child, DeepRuri{"zader-odor://\xFF"}); });
  handle.take();
  EXPECT_EQ(output_lines(spawned.events), std::vector<std::string>{});
  std::string text = captured.text();
  EXPECT_EQ(text.rfind("[zader-odor] failed to encode a sidecar notification: ", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

TEST(SidecarHandle, AnEmptyHandleRunsNothing) {
  SpawnedChild spawned = start("exec cat");
  SidecarHandle handle(std::move(spawned.child));
  auto taken = handle.take();
  ASSERT_TRUE(taken.has_value());
  bool ran = false;
  with_sidecar(handle, [&](Child&) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(handle.take().has_value());
  EXPECT_TRUE(taken->kill().ok());
}

TEST(SidecarHandleDeathTest, ABrokenLockIsFatal) {
  SidecarHandle handle(std::nullopt);
  EXPECT_EXIT(
      {
        try {
          handle.with_lock([](std::optional<Child>&) { throw 1; });
        } catch (int) {
        }
        with_sidecar(handle, [](Child&) {});
      },
      testing::ExitedWithCode(101), "sidecar handle lock is broken");
}

}  // namespace
