/*
 * Runs pump_sidecar_events against a Python fake sidecar that plays a JSON-lines script, then
 * checks three outputs: the platform log of window calls and snapshots, the replies the fake
 * recorded from its standard input, and the diagnostics captured from standard error.
 * ScriptedSidecar writes the script into a fresh temporary folder and spawns the fake with the
 * script path and that folder in its environment. It removes the folder when it is destroyed. Each
 * test moves the child into a SidecarHandle, which a TestApp manages alongside a Dashboard built
 * from first_snapshot, and then hands the event stream to the pump. The pump returns once the
 * sidecar's events end.
 */
#include "sidecar/event_task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <signal.h>

#include <chrono>
#include <thread>

#include "sidecar/sidecar_handle.h"
#include "state/dashboard.h"
#include "support/captured_stderr.h"
#include "support/rescue.h"
#include "support/test_app.h"

using namespace ruri;

namespace {

struct ScriptedSidecar {
  std::filesystem::path folder;
  // Left empty when spawning fails; every test asserts it before using it.
  std::optional<shell::SpawnedChild> spawned;

  explicit ScriptedSidecar(const std::vector<nlohmann::json>& steps, bool reads_input = true) {
    // mkdtemp replaces the trailing XXXXXX of name in place to create a unique folder.
    char name[] = "/tmp/ruri-pump-XXXXXX";
    folder = ::mkdtemp(name);
    std::ofstream script(folder / "script.jsonl");
    // One step per line, written as compact JSON, in the given order.
    for (const auto& step : steps) script << step.dump() << "\n";
    script.close();
    // FAKE_SIDECAR_READ_STDIN chooses whether the fake reads its input. The error-output hook
    // makes the fake's standard-error lines appear in the captured diagnostics.
    auto started = shell::SidecarCommand(RURI_SYSTEM_PYTHON)
                       .arg(RURI_FAKE_SIDECAR)
                       .env("FAKE_SIDECAR_SCRIPT", (folder / "script.jsonl").string())
                       .env("FAKE_SIDECAR_RECORD", folder.string())
                       .env("FAKE_SIDECAR_READ_STDIN", reads_input ? "1" : "0")
                       .on_error_output(sidecar::echo_sidecar_error_output)
                       .spawn();
    if (started) spawned.emplace(std::move(started).value());
  }
  ~ScriptedSidecar() { std::filesystem::remove_all(folder); }

  // Everything the fake recorded from its standard input, read whole in binary mode. If the log
  // file is absent, the result is empty.
  std::string received() const {
    std::ifstream in(folder / "stdin.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// A step that writes line plus a newline to standard output.
nlohmann::json out(const std::string& line) { return {{"out", line + "\n"}}; }

}  // namespace

TEST(EventTask, ActsOnEachLineInOrderAndEndsWithTheSidecar) {
  // No credential store is reachable from this test: requests are answered with that failure.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ruri-test-bus", 1);
  // From the start: the sidecar's standard error is echoed as soon as it is read.
  testing_support::CapturedStderr stderr_capture;
  // The script mixes lines that should change the snapshot with lines that should not: a line of
  // white space, hosts of the wrong type, a "note" carrying request fields, and a three-element
  // array that reads as a SidecarLine. It also sends two keyring requests, r4 and r5. The wait_for
  // step comes after r5 and before the last hosts line, so both replies are expected ahead of that
  // line.
  ScriptedSidecar sidecar({
      {{"err_hex", "6162630d0a"}},
      {{"out_hex", "20090b0d0a"}},
      out(R"({"type":"status","state":"pairing","detail":"ABCD-1234"})"),
      out(R"({"type":"status","detail":"only a detail"})"),
      out(R"({"type":"hosts","hosts":[{"app":"ae","versions":["2026"]}]})"),
      out(R"({"type":"status","state":"connected","hosts":[]})"),
      out(R"({"type":"status","state":"connected","hosts":"x"})"),
      out(R"({"type":"note","id":"r1","op":"get","key":"k"})"),
      out(R"(["r3","get","k"])"),
      out(R"(["r4","get","k","v"])"),
      out(R"({"id":"r5","op":"GET","key":"k"})"),
      {{"wait_for", "\"r5\""}},
      out(R"({"type":"hosts"})"),
      {{"exit", 3}},
  });
  ASSERT_TRUE(sidecar.spawned);
  testing_support::TestApp test;
  // This is the only test that expects main-window calls, and it marks every thread as the main
  // thread before pumping.
  test.platform->treat_every_thread_as_main();
  test.handle().manage(std::make_shared<state::Dashboard>(state::first_snapshot("0.3.5")));
  test.handle().manage(std::make_shared<sidecar::SidecarHandle>(std::move(sidecar.spawned->child)));

  // Runs on this thread until the events end, which happens after the scripted exit with code 3.
  sidecar::pump_sidecar_events(test.handle(), std::move(sidecar.spawned->events));
  std::string diagnostics = stderr_capture.text();

  // Trace: pairing first brings the window forward, then gives the first snapshot. A status
  // without state leaves state "" and sets the detail. The hosts line sets the list. A status with
  // a state but no detail gives detail null and keeps the hosts, even though it carries
  // "hosts":[]. The final hosts line, with no list, clears the hosts. The remaining lines add
  // nothing.
  std::vector<std::string> expected_log = {
      "main show",
      "main unminimize",
      "main set_focus",
      R"(snapshot {"state":"pairing","detail":"ABCD-1234","paused":false,"version":"0.3.5","hosts":[],"update":{"status":"none","version":null}})",
      R"(snapshot {"state":"","detail":"only a detail","paused":false,"version":"0.3.5","hosts":[],"update":{"status":"none","version":null}})",
      R"(snapshot {"state":"","detail":"only a detail","paused":false,"version":"0.3.5","hosts":[{"app":"ae","versions":["2026"]}],"update":{"status":"none","version":null}})",
      R"(snapshot {"state":"connected","detail":null,"paused":false,"version":"0.3.5","hosts":[{"app":"ae","versions":["2026"]}],"update":{"status":"none","version":null}})",
      R"(snapshot {"state":"connected","detail":null,"paused":false,"version":"0.3.5","hosts":[],"update":{"status":"none","version":null}})",
  };
  EXPECT_EQ(test.platform->log(), expected_log);

  // Only the two requests were answered, in order; the lines read as SidecarLine never are.
  std::string replies = sidecar.received();
  EXPECT_EQ(replies.find("r1"), std::string::npos);
  EXPECT_EQ(replies.find("r3"), std::string::npos);
  // rfind at position 0 checks that r4's reply begins the recorded input. The rest of its error
  // text comes from the storage failure caused by the unreachable session bus set above.
  EXPECT_EQ(replies.rfind(R"({"id":"r4","ok":false,"error":"Couldn't access platform storage: )", 0), 0u) << replies;
  // r5's reply must stand on its own line after r4's. Ops are compared exactly as written, so
  // "GET" is an unknown op.
  EXPECT_NE(replies.find("\n{\"id\":\"r5\",\"ok\":false,\"error\":\"unknown shell-ipc op \\\"GET\\\"\"}\n"),
            std::string::npos)
      << replies;

  // The scripted standard-error bytes are echoed with a prefix as they were read, and the exit
  // record is written once the events end.
  EXPECT_EQ(diagnostics,
            "[vedod-ezar-ezuv] abc\r\n\n"
            "[vedod-ezar-ezuv] sidecar exited: Terminated { code: 3, signal: absent }\n");
}

TEST(EventTask, ALineOverTheCapIsDroppedWithOneReportAndTheNextLineRead) {
  // A line one byte over kMaxLineBytes, ended by the empty out step, should give a single report
  // line. The connected status that follows is still read and gives the only snapshot.
  ScriptedSidecar sidecar({
      {{"out_repeat", "x"}, {"count", shell::kMaxLineBytes + 1}},
      out(""),
      out(R"({"type":"status","state":"connected"})"),
      {{"exit", 0}},
  });
  ASSERT_TRUE(sidecar.spawned);
  testing_support::TestApp test;
  test.handle().manage(std::make_shared<state::Dashboard>(state::first_snapshot("0.3.5")));
  test.handle().manage(std::make_shared<sidecar::SidecarHandle>(std::move(sidecar.spawned->child)));

  testing_support::CapturedStderr stderr_capture;
  sidecar::pump_sidecar_events(test.handle(), std::move(sidecar.spawned->events));
  EXPECT_EQ(stderr_capture.text(),
            "[zader-odor] dropped a line of the sidecar's standard output longer than 16 MiB\n"
            "[vedod-ezar-ezuv] sidecar exited: Terminated { code: 0, signal: absent }\n");
  EXPECT_EQ(test.platform->log(),
            std::vector<std::string>{
                R"(snapshot {"state":"connected","detail":null,"paused":false,"version":"0.3.5","hosts":[],"update":{"status":"none","version":null}})"});
}

TEST(EventTask, ASidecarThatReadsNothingLeavesTheHandleFree) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ruri-test-bus", 1);
  // Far more replies than the pipe and the input queue hold.
  ScriptedSidecar sidecar(
      {
          {{"out_repeat", "{\"id\":\"r{i}\",\"op\":\"GET\",\"key\":\"k\"}\n"}, {"count", 20000}},
          {{"sleep", 600}},
      },
      /*reads_input=*/false);
  ASSERT_TRUE(sidecar.spawned);
  // The pid is taken before the child moves into the handle. The rescue sends SIGKILL to -pid,
  // which names the child's process group.
  pid_t pid = static_cast<pid_t>(sidecar.spawned->child.pid());
  testing_support::TestApp test;
  test.handle().manage(std::make_shared<state::Dashboard>(state::first_snapshot("0.3.5")));
  auto handle = std::make_shared<sidecar::SidecarHandle>(std::move(sidecar.spawned->child));
  test.handle().manage(handle);

  testing_support::CapturedStderr stderr_capture;
  std::thread pump(
      [&, events = std::move(sidecar.spawned->events)]() mutable {
        sidecar::pump_sidecar_events(test.handle(), std::move(events));
      });
  testing_support::Rescue rescue([&] { ::kill(-pid, SIGKILL); });
  // Once the input queue is full the event task waits for room.
  auto queue_full = [&] {
    bool full = false;
    // This reaches the child through the handle while the pump is stuck on a full queue. That can
    // only succeed if the pump does not keep the handle while it waits.
    sidecar::with_sidecar(*handle, [&](shell::Child& child) { full = !child.input_room()->has_room(); });
    return full;
  };
  // Polls every 10 ms for up to 60 s; the check after the loop reports a timeout.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!queue_full() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(queue_full());
  // What the page's Pause and Quit do meanwhile.
  sidecar::with_sidecar(*handle, [](shell::Child& child) { sidecar::notify_sidecar(child, sidecar::Pause{true}); });
  // Killing through the handle must end the events, so the join below returns. The exit is then
  // reported as signal 9 with no code.
  handle->take_and_kill();
  // done() comes before the join, so rescued() is true only if the rescue action ran while the
  // test was still waiting.
  rescue.done();
  pump.join();
  EXPECT_FALSE(rescue.rescued()) << "the handle was held while the sidecar read nothing";
  EXPECT_EQ(stderr_capture.text(),
            "[zader-odor] failed to write to the sidecar's stdin: Resource temporarily unavailable\n"
            "[vedod-ezar-ezuv] sidecar exited: Terminated { code: absent, signal: 9 }\n");
}

// The end that follows a kill waits for the report of how the sidecar ended,
// here written only once the test lets the event task run.
TEST(EventTask, TheExitReportOfAKilledSidecarIsWaitedFor) {
  // The fake only sleeps, so the only way it ends is the kill.
  ScriptedSidecar sidecar(std::vector<nlohmann::json>{{{"sleep", 600}}});
  ASSERT_TRUE(sidecar.spawned);
  testing_support::TestApp test;
  test.handle().manage(std::make_shared<state::Dashboard>(state::first_snapshot("0.3.5")));
  auto handle = std::make_shared<sidecar::SidecarHandle>(std::move(sidecar.spawned->child));
  test.handle().manage(handle);

  testing_support::CapturedStderr stderr_capture;
  handle->take_and_kill();
  // No report is expected within 50 ms while no pump exists. Once the pump runs, one is expected
  // within 10 s.
  EXPECT_FALSE(drain_stderr(std::chrono::milliseconds(50))) << "nothing waited for the exit report";
  std::thread pump([&, events = std::move(sidecar.spawned->events)]() mutable {
    sidecar::pump_sidecar_events(test.handle(), std::move(events));
  });
  EXPECT_TRUE(drain_stderr(std::chrono::seconds(10)));
  pump.join();
  EXPECT_EQ(stderr_capture.text(), "[vedod-ezar-ezuv] sidecar exited: Terminated { code: absent, signal: 9 }\n");
}

TEST(EventTask, RendersTheExitRecord) {
  // An absent code or signal is printed as "absent".
  EXPECT_EQ(sidecar::render_termination({std::nullopt, 9}), "Terminated { code: absent, signal: 9 }");
  EXPECT_EQ(sidecar::render_termination({0, std::nullopt}), "Terminated { code: 0, signal: absent }");
}
