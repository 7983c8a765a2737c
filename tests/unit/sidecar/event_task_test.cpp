#include "sidecar/event_task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/dashboard.h"
#include "sidecar/sidecar_handle.h"
#include "support/captured_stderr.h"
#include "support/test_app.h"

using namespace ruri;

namespace {

struct ScriptedSidecar {
  std::filesystem::path folder;
  std::optional<shell::SpawnedChild> spawned;

  explicit ScriptedSidecar(const std::vector<nlohmann::json>& steps) {
    char name[] = "/tmp/ruri-pump-XXXXXX";
    folder = ::mkdtemp(name);
    std::ofstream script(folder / "script.jsonl");
    for (const auto& step : steps) script << step.dump() << "\n";
    script.close();
    auto started = shell::SidecarCommand(RURI_SYSTEM_PYTHON)
                       .arg(RURI_FAKE_SIDECAR)
                       .env("FAKE_SIDECAR_SCRIPT", (folder / "script.jsonl").string())
                       .env("FAKE_SIDECAR_RECORD", folder.string())
                       .spawn();
    if (started) spawned.emplace(std::move(started).value());
  }
  ~ScriptedSidecar() { std::filesystem::remove_all(folder); }

  std::string received() const {
    std::ifstream in(folder / "stdin.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

nlohmann::json out(const std::string& line) { return {{"out", line + "\n"}}; }

}  // namespace

TEST(EventTask, ActsOnEachLineInOrderAndEndsWithTheSidecar) {
  // No credential store is reachable from this test: requests are answered with that failure.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ruri-test-bus", 1);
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
  test.platform->treat_every_thread_as_main();
  test.handle().manage(std::make_shared<app::Dashboard>(app::first_snapshot("0.3.5")));
  test.handle().manage(std::make_shared<sidecar::SidecarHandle>(std::move(sidecar.spawned->child)));

  testing_support::CapturedStderr stderr_capture;
  sidecar::pump_sidecar_events(test.handle(), std::move(sidecar.spawned->events));
  std::string diagnostics = stderr_capture.text();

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
  EXPECT_EQ(replies.rfind(R"({"id":"r4","ok":false,"error":"Couldn't access platform storage: )", 0), 0u) << replies;
  EXPECT_NE(replies.find("\n{\"id\":\"r5\",\"ok\":false,\"error\":\"unknown shell-ipc op \\\"GET\\\"\"}\n"),
            std::string::npos)
      << replies;

  EXPECT_EQ(diagnostics,
            "[vedod-ezar-ezuv] abc\r\n\n"
            "[vedod-ezar-ezuv] sidecar exited: Terminated { code: 3, signal: absent }\n");
}

TEST(EventTask, RendersTheExitRecord) {
  EXPECT_EQ(sidecar::render_termination({std::nullopt, 9}), "Terminated { code: absent, signal: 9 }");
  EXPECT_EQ(sidecar::render_termination({0, std::nullopt}), "Terminated { code: 0, signal: absent }");
}
