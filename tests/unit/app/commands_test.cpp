/*
 * Drives app::dispatch_command through a TestApp whose log also holds every "snapshot" event, with
 * a Dashboard and a SidecarHandle registered as managed state. The sidecar is a RecordingChild
 * that copies its standard input to a file, so what a command sent to it is read back as text.
 * Each test checks three things: whether a name was handled, how the request was answered, and
 * what reached the sidecar and the snapshot log.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "sidecar/sidecar_handle.h"
#include "state/dashboard.h"
#include "support/recording_child.h"
#include "support/test_app.h"

using namespace ruri;
using testing_support::RecordingChild;
using testing_support::TestApp;

namespace {

// `handled` is dispatch_command's return value. `resolved` stays empty when nothing answered the
// request, which separates unknown names from refused arguments.
struct Answer {
  bool handled = false;
  std::optional<bool> resolved;
  std::string text;
};

// The answer callback writes into a local by reference, so only an answer given before
// dispatch_command returns is seen. Malformed `args_json` makes the parse throw.
Answer send(TestApp& test, const std::string& command, const std::string& args_json = "{}") {
  Answer answer;
  shell::CommandRequest request(command, nlohmann::json::parse(args_json), test.handle(), "main",
                                [&](bool resolved, const std::string& text) {
                                  answer.resolved = resolved;
                                  answer.text = text;
                                });
  answer.handled = app::dispatch_command(request);
  return answer;
}

// get_snapshot's answer for first_snapshot("0.3.5"), compared as text, so key order matters.
constexpr const char* kFirstSnapshot =
    R"({"state":"starting","detail":null,"paused":false,"version":"0.3.5","hosts":[],"update":{"status":"none","version":null}})";

class Commands : public ::testing::Test {
 protected:
  // started() is checked first because take_child dereferences the optional spawn result. The
  // child is moved into the handle, while its events stay reachable through `child`.
  void SetUp() override {
    ASSERT_TRUE(child.started());
    test.handle().manage(std::make_shared<state::Dashboard>(state::first_snapshot("0.3.5")));
    handle = std::make_shared<sidecar::SidecarHandle>(child.take_child());
    test.handle().manage(handle);
  }

  // The listener logs "snapshot " plus the payload; the nine characters of that prefix are cut
  // off.
  std::vector<std::string> snapshots() {
    std::vector<std::string> out;
    for (const std::string& entry : test.platform->log()) {
      if (entry.rfind("snapshot ", 0) == 0) out.push_back(entry.substr(9));
    }
    return out;
  }

  RecordingChild child;
  // The dispatcher under test is also the app's command handler.
  TestApp test{app::dispatch_command};
  std::shared_ptr<sidecar::SidecarHandle> handle;
};

}  // namespace

TEST_F(Commands, AnswersAndRefusalsByName) {
  struct Case {
    const char* command;
    const char* args;
    bool handled;
    std::optional<bool> resolved;
    const char* text;
  } cases[] = {
      {"get_snapshot", "{}", true, true, kFirstSnapshot},
      {"get_snapshot", R"({"anything":1})", true, true, kFirstSnapshot},
      {"set_paused", R"({"paused":"true"})", true, false,
       "invalid args `paused` for command `set_paused`: invalid type: a string, expected a boolean"},
      {"set_paused", R"({"paused":1})", true, false,
       "invalid args `paused` for command `set_paused`: invalid type: a number, expected a boolean"},
      {"set_paused", "{}", true, false,
       "invalid args `paused` for command `set_paused`: command set_paused missing required key paused"},
      {"set_tray_labels", R"({"open":"Open","quit":"Quit"})", true, false,
       "state `ruri::app::TrayLabels` is not registered for argument `labels` of command `set_tray_labels`"},
      {"Get_snapshot", "{}", false, std::nullopt, ""},
      {"get_snapshot ", "{}", false, std::nullopt, ""},
      {"plugin:event|listen", "{}", false, std::nullopt, ""},
  };
  // Each case carries its command and arguments into every failure message, so a failing row can
  // be told apart.
  for (const Case& c : cases) {
    Answer answer = send(test, c.command, c.args);
    EXPECT_EQ(answer.handled, c.handled) << c.command << " " << c.args;
    EXPECT_EQ(answer.resolved, c.resolved) << c.command << " " << c.args;
    EXPECT_EQ(answer.text, c.text) << c.command << " " << c.args;
  }
  // None of the refused requests reached the sidecar or changed the snapshot.
  EXPECT_EQ(child.received(), "");
  EXPECT_TRUE(snapshots().empty());
}

TEST_F(Commands, PauseReachesTheSidecarThenTheSnapshot) {
  EXPECT_EQ(send(test, "set_paused", R"({"paused":true})").text, "null");
  EXPECT_EQ(send(test, "set_paused", R"({"paused":true})").text, "null");
  EXPECT_EQ(send(test, "connect").text, "null");
  // received waits up to five seconds for at least 104 bytes, then returns all that arrived.
  EXPECT_EQ(child.received(104),
            "{\"type\":\"pause\",\"paused\":true}\n{\"type\":\"pause\",\"paused\":true}\n"
            "{\"type\":\"deep-link\",\"url\":\"zader-odor://connect\"}\n");
  auto sent = snapshots();
  // Setting the same value twice still sends a snapshot each time, and the two are identical.
  ASSERT_EQ(sent.size(), 2u);  // connect sends none
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(nlohmann::json::parse(sent[0])["paused"], true);
  EXPECT_EQ(nlohmann::json::parse(send(test, "get_snapshot").text)["paused"], true);
}

TEST_F(Commands, QuitKillsTheSidecarOnceAndAsksForExitEachTime) {
  EXPECT_EQ(send(test, "quit_app").text, "null");
  // Events are skipped until the child's termination; signal 9 is SIGKILL.
  auto last = child.events().next();
  while (last && !std::holds_alternative<shell::Terminated>(*last)) last = child.events().next();
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<shell::Terminated>(*last).signal, 9);
  // The second quit finds no sidecar to kill, but it still asks for an exit. drain runs the posted
  // tasks, so both exit codes are recorded.
  EXPECT_EQ(send(test, "quit_app").text, "null");
  test.platform->drain();
  EXPECT_EQ(test.platform->exit_codes(), (std::vector<int>{0, 0}));

  // Without a sidecar, pause still changes the snapshot and connect does nothing.
  EXPECT_EQ(send(test, "set_paused", R"({"paused":true})").text, "null");
  EXPECT_EQ(send(test, "connect").text, "null");
  // The one snapshot comes from the pause, and the sidecar receives nothing.
  EXPECT_EQ(snapshots().size(), 1u);
  EXPECT_EQ(child.received(), "");
}
