// The page's bridge messages, routed through a real App on a platform without a desktop.
#include "shell/command_bridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/app.h"
#include "shell/autostart.h"
#include "shell/linux/autostart_entry.h"
#include "support/test_app.h"

namespace ruri::config {
// SetUp passes the table this returns to build_app_context, so each fixture's App serves the test
// page.
AssetTable test_page_asset_table();
}

using namespace ruri;
using namespace ruri::shell;
namespace fs = std::filesystem;

namespace {

// The one page URL the tests treat as served by the shell; send uses it unless told otherwise, and
// APageTheShellDidNotServeReachesNothing varies scheme, host and port around it.
constexpr const char* kPage = "ruri://localhost/index.html";

// Stands in for the child-process service: records what reaches it.
class RecordingShellPlugin : public Plugin {
 public:
  // Registered under the name "shell", so plugin:shell|... commands reach it; it takes only
  // execute, recording the command and a copy of each scope grant it was handed so tests can check
  // what the bridge resolved.
  std::string_view name() const override { return "shell"; }
  bool handle_command(CommandRequest& request, std::string_view command,
                      const std::vector<const config::ScopeGrant*>& scopes) override {
    // Any other command is declined by returning false, without answering the request.
    if (command != "execute") return false;
    commands.emplace_back(command);
    // Copies each grant so the test can inspect it after handle_command returns, whatever the
    // lifetime of the pointed-to grant.
    for (const config::ScopeGrant* scope : scopes) received_scopes.push_back(*scope);
    // A null result still counts as resolved, which is all
    // ExecuteReachesTheChildProcessServiceWithItsOneScope checks.
    request.resolve(nullptr);
    return true;
  }
  std::vector<std::string> commands;
  std::vector<config::ScopeGrant> received_scopes;
};

// Filled by the callback that send installs; answered stays false until the App calls back, which
// for a request resolved on another thread happens only after the platform's posted tasks run.
struct Reply {
  bool answered = false;
  bool resolved = false;
  std::string text;
};

// Builds a real App with two windows, "main" and "other", the autostart plugin, the recording
// shell plugin and a program handler that knows get_snapshot and later.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    config::AppContext context = config::build_app_context(config::test_page_asset_table());
    // A second window with the first one's settings but the label "other", so the event test can
    // show that a window that never subscribed gets no script.
    config::WindowSettings other = context.windows[0];
    other.label = "other";
    context.windows.push_back(other);
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<AutostartPlugin>());
    auto shell = std::make_unique<RecordingShellPlugin>();
    // The raw pointer is taken before the unique_ptr is moved away and is read only while app_ is
    // alive.
    shell_plugin_ = shell.get();
    plugins.push_back(std::move(shell));
    // Records every command name that reaches the program's handler, so tests can assert that
    // refused messages never got this far; returning false for unknown names produces the "not
    // found" reply.
    CommandHandler handler = [this](CommandRequest& request) {
      handled_.push_back(request.command());
      if (request.command() == "get_snapshot") {
        // Echoes args back so the first test can see that a missing or null args field arrives
        // here as an empty object.
        request.resolve(nlohmann::ordered_json{{"state", "starting"}, {"args", request.args()}});
        return true;
      }
      if (request.command() == "later") {
        // The request is moved into a shared_ptr so a worker thread can resolve it; even though
        // the join finishes first, the answer reaches the page only once the platform's posted
        // task runs.
        auto shared = std::make_shared<CommandRequest>(std::move(request));
        std::thread([shared] { shared->resolve("from a worker"); }).join();
        return true;
      }
      return false;
    };
    app_ = std::make_shared<App>(std::move(context), platform_, std::vector<std::string>{"ruri"}, std::move(plugins),
                                 handler, std::vector<WindowEventHandler>{});
    // An ASSERT in SetUp ends the test before its body if the windows cannot be created.
    ASSERT_TRUE(app_->create_windows());
  }

  // Runs tasks still posted to the main loop, so no reply is left pending when the fixture goes
  // away.
  void TearDown() override { platform_->drain(); }

  // Hands one raw message to the App as if it came from the given window and URL. The shared_ptr
  // keeps the Reply alive for callbacks that arrive after send returns, and the EXPECT inside
  // fails the test if one message is answered twice.
  std::shared_ptr<Reply> send(const std::string& message, const std::string& url = kPage,
                              const std::string& label = "main") {
    auto reply = std::make_shared<Reply>();
    app_->handle_page_message(label, url, message, [reply](bool resolved, const std::string& text) {
      EXPECT_FALSE(reply->answered) << "answered twice";
      reply->answered = true;
      reply->resolved = resolved;
      reply->text = text;
    });
    return reply;
  }

  // Builds {"cmd":name,"args":args} as text; args default to an empty object.
  static std::string command(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return nlohmann::json{{"cmd", name}, {"args", args}}.dump();
  }

  std::shared_ptr<testing_support::ManualPlatform> platform_ = std::make_shared<testing_support::ManualPlatform>();
  std::shared_ptr<App> app_;
  RecordingShellPlugin* shell_plugin_ = nullptr;
  std::vector<std::string> handled_;
};

TEST_F(Bridge, TheProgramsOwnCommandsGoStraightToItsHandler) {
  auto reply = send(command("get_snapshot", {{"x", 1}}));
  ASSERT_TRUE(reply->answered);
  EXPECT_TRUE(reply->resolved);
  EXPECT_EQ(reply->text, R"({"state":"starting","args":{"x":1}})");

  auto no_args = send(R"({"cmd":"get_snapshot"})");
  EXPECT_EQ(no_args->text, R"({"state":"starting","args":{}})");
  auto null_args = send(R"({"cmd":"get_snapshot","args":null})");
  EXPECT_EQ(null_args->text, R"({"state":"starting","args":{}})");

  // Names must match exactly: a change of case, a trailing space, or a plugin name without the
  // plugin: prefix are all unknown to the handler.
  for (const char* name : {"nope", "event|listen", "Get_Snapshot", "get_snapshot "}) {
    auto refused = send(command(name));
    EXPECT_FALSE(refused->resolved) << name;
    EXPECT_EQ(refused->text, std::string("Command ") + name + " not found");
  }
}

TEST_F(Bridge, PluginCommandsWithoutAGrantAreRefusedWithTheAclText) {
  // Covers commands outside the grants as well as malformed plugin names: wrong case, no command
  // after the bar, nothing after the prefix, a trailing space, an extra bar.
  for (const char* name :
       {"plugin:updater|check", "plugin:opener|open_url", "plugin:deep-link|get_current", "plugin:shell|spawn",
        "plugin:shell|kill", "plugin:shell|stdin_write", "plugin:shell|open", "plugin:window|set_title",
        "plugin:window|close", "plugin:Event|listen", "plugin:event|LISTEN", "plugin:event", "plugin:",
        "plugin:event|listen ", "plugin:autostart|enable|x"}) {
    auto reply = send(command(name));
    ASSERT_TRUE(reply->answered) << name;
    EXPECT_FALSE(reply->resolved) << name;
    EXPECT_EQ(reply->text, std::string("Command ") + name + " not allowed by ACL");
  }
  // Neither the handler nor the shell plugin saw any of them.
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(shell_plugin_->commands.empty());
}

TEST_F(Bridge, APageTheShellDidNotServeReachesNothing) {
  // Only the exact scheme and host of kPage count: another scheme or host, a longer host, an
  // explicit port, about:blank and an empty URL are all refused, even for the program's own
  // commands.
  for (const char* url : {"https://example.com/", "http://localhost/", "ruri://evil/index.html",
                          "ruri://localhost.evil/", "ruri://localhost:1/", "about:blank", ""}) {
    for (const char* name : {"get_snapshot", "plugin:event|listen", "plugin:autostart|is_enabled"}) {
      auto reply = send(command(name, {{"event", "snapshot"}}), url);
      EXPECT_FALSE(reply->resolved) << url << " " << name;
      EXPECT_EQ(reply->text, std::string("Command ") + name + " not allowed by ACL") << url;
    }
  }
  EXPECT_TRUE(handled_.empty());
}

TEST_F(Bridge, MessagesThatAreNoCommandAreRefused) {
  // Anything that is not one JSON object with a non-empty string cmd and object or null args is
  // refused before dispatch, including trailing text and a cmd that is not valid UTF-8.
  for (const char* message : {"", "not json", "[]", "42", "\"get_snapshot\"", "{}", R"({"cmd":5})", R"({"cmd":""})",
                              R"({"command":"get_snapshot"})", R"({"cmd":"get_snapshot","args":[1]})",
                              R"({"cmd":"get_snapshot","args":"x"})", R"({"cmd":"get_snapshot"} trailing)",
                              "{\"cmd\":\"get_\xff\"}"}) {
    auto reply = send(message);
    ASSERT_TRUE(reply->answered) << message;
    EXPECT_FALSE(reply->resolved) << message;
    EXPECT_EQ(reply->text.rfind("invalid bridge message", 0), 0u) << message << ": " << reply->text;
  }
  EXPECT_TRUE(handled_.empty());
}

TEST_F(Bridge, AMessageNestedPastTheDepthBoundIsRefused) {
  // The message's object is the first level, its arguments the second.
  auto nested = [](int levels) {
    // Puts levels - 2 bracket pairs inside args.x. For example, nested(4) gives
    // {"cmd":"get_snapshot","args":{"x":[[]]}}, which is four levels deep: the object, args, and
    // two arrays.
    return R"({"cmd":"get_snapshot","args":{"x":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
  };
  // 127 levels still pass, while 128 are refused, and only the first reached the handler.
  EXPECT_TRUE(send(nested(127))->resolved);
  auto deeper = send(nested(128));
  ASSERT_TRUE(deeper->answered);
  EXPECT_FALSE(deeper->resolved);
  EXPECT_EQ(deeper->text, "invalid bridge message: not a JSON object");
  EXPECT_EQ(handled_, std::vector<std::string>{"get_snapshot"});

  // Containers side by side nest no deeper than one of them.
  std::string args = R"({"x":[)";
  // 400 empty containers sit in one array, all at the same depth of four.
  for (int n = 0; n < 200; ++n) args += "[],";
  for (int n = 0; n < 200; ++n) args += "{},";
  // Replaces the last comma with the bracket that closes the list.
  args.back() = ']';
  args += "}";
  auto siblings = send(R"({"cmd":"get_snapshot","args":)" + args + "}");
  ASSERT_TRUE(siblings->answered);
  ASSERT_TRUE(siblings->resolved) << siblings->text;
  // Depth counts nesting, not the number of containers, and args reach the handler and come back
  // unchanged.
  EXPECT_EQ(nlohmann::json::parse(siblings->text)["args"], nlohmann::json::parse(args));
}

TEST_F(Bridge, GrantedCommandsTheShellDoesNotHaveAreRefusedNotRun) {
  // These names carry the plugin: prefix but no plugin loaded here provides them, so the reply
  // says so instead of citing the ACL.
  for (const char* name : {"plugin:app|version", "plugin:event|emit", "plugin:window|title", "plugin:tray|new",
                           "plugin:path|join"}) {
    auto reply = send(command(name));
    EXPECT_FALSE(reply->resolved) << name;
    EXPECT_EQ(reply->text, std::string("Command ") + name + " is not available in this shell");
  }
}

TEST_F(Bridge, ExecuteReachesTheChildProcessServiceWithItsOneScope) {
  // The label names no window of the fixture, yet the command still reaches the plugin with
  // exactly one scope, whose allow list names the sidecar program.
  auto reply = send(command("plugin:shell|execute", {{"program", "binaries/vedod-ezar-ezuv"}}), kPage, "any-label");
  EXPECT_TRUE(reply->resolved) << reply->text;
  EXPECT_EQ(shell_plugin_->commands, std::vector<std::string>{"execute"});
  ASSERT_EQ(shell_plugin_->received_scopes.size(), 1u);
  EXPECT_EQ(nlohmann::json(shell_plugin_->received_scopes[0].allow),
            nlohmann::json::parse(R"([{"name":"binaries/vedod-ezar-ezuv","sidecar":true}])"));
}

TEST_F(Bridge, EventsReachOnlyThePagesThatListen) {
  // Collects, in order, the script argument of each call_function entry logged for one window
  // label, by cutting off the "<label> call_function " prefix.
  auto scripts_in = [this](const std::string& label) {
    std::vector<std::string> scripts;
    std::string head = label + " call_function ";
    for (const std::string& entry : platform_->log()) {
      if (entry.rfind(head, 0) == 0) scripts.push_back(entry.substr(head.size()));
    }
    return scripts;
  };
  int native_calls = 0;
  app_->listen("snapshot", [&](const std::string& payload) {
    EXPECT_EQ(payload, R"({"a":1})");
    ++native_calls;
  });

  // With no page subscribed, emit reaches only the native listener and writes no script.
  EXPECT_TRUE(app_->emit("snapshot", R"({"a":1})"));
  EXPECT_TRUE(scripts_in("main").empty());
  EXPECT_EQ(native_calls, 1);

  auto listened = send(command("plugin:event|listen", {{"event", "snapshot"}, {"handler", 1}}));
  ASSERT_TRUE(listened->resolved) << listened->text;
  uint64_t id = nlohmann::json::parse(listened->text).get<uint64_t>();
  EXPECT_TRUE(app_->emit("snapshot", R"({"a":1})"));
  // No page listens to other-event, so main's script count stays at one.
  EXPECT_TRUE(app_->emit("other-event", R"({"a":1})"));
  ASSERT_EQ(scripts_in("main").size(), 1u);
  // The payload is delivered as a JSON string, not spliced in as an object.
  EXPECT_EQ(scripts_in("main")[0],
            std::string(page_event_function()) + " " + R"({"event":"snapshot","payload":"{\"a\":1}"})");
  EXPECT_TRUE(scripts_in("other").empty());

  auto unlistened = send(command("plugin:event|unlisten", {{"event", "snapshot"}, {"eventId", id}}));
  EXPECT_TRUE(unlistened->resolved) << unlistened->text;
  EXPECT_TRUE(app_->emit("snapshot", R"({"a":1})"));
  EXPECT_EQ(scripts_in("main").size(), 1u);

  // A new document starts without the old page's subscriptions.
  send(command("plugin:event|listen", {{"event", "snapshot"}}));
  // Reloading main drops the subscription made just before it, so the emit below writes no script.
  app_->handle_page_load("main");
  EXPECT_TRUE(app_->emit("snapshot", R"({"a":1})"));
  EXPECT_EQ(scripts_in("main").size(), 1u);
  // Four emits of "snapshot" (other-event has no native listener), each reaching the native
  // listener whatever the pages do.
  EXPECT_EQ(native_calls, 4);

  // listen needs a non-empty string event, and unlisten needs a numeric eventId.
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"event", ""}},
                                     nlohmann::json{{"event", 5}}}) {
    auto refused = send(command("plugin:event|listen", args));
    EXPECT_FALSE(refused->resolved) << args.dump();
  }
  EXPECT_FALSE(send(command("plugin:event|unlisten", {{"eventId", "x"}}))->resolved);
}

TEST_F(Bridge, AnAnswerFromAnotherThreadReachesThePageOnTheMainThread) {
  auto reply = send(command("later"));
  EXPECT_FALSE(reply->answered);
  platform_->drain();
  ASSERT_TRUE(reply->answered);
  // The reply text is the result serialized as JSON, hence the quotes.
  EXPECT_EQ(reply->text, "\"from a worker\"");
}

// Each event reaches the page as the arguments of one fixed function, never as a
// script text of its own: the page compiles nothing new per event.
TEST_F(Bridge, EveryEventIsOneCallOfTheSameFunctionWithTheEventAsArguments) {
  ASSERT_TRUE(send(command("plugin:event|listen", {{"event", "snapshot"}}))->resolved);
  // An event name containing a quote shows that names are carried as escaped JSON data.
  ASSERT_TRUE(send(command("plugin:event|listen", {{"event", "snap\"shot"}}))->resolved);
  struct Case {
    std::string event;
    std::string payload;
    std::string delivered_payload;
  };
  // The first payload passes as is; the second carries characters that would end a script string
  // literal and a line separator escape, yet arrives unchanged; the third is not valid UTF-8 and
  // arrives re-encoded.
  const std::vector<Case> cases = {
      {"snapshot", R"({"state":"pairing","detail":"1234"})", R"({"state":"pairing","detail":"1234"})"},
      {"snapshot", R"({"detail":"\");alert(1);(\"","line":"a\u2028b"})",
       R"({"detail":"\");alert(1);(\"","line":"a\u2028b"})"},
      {"snap\"shot", "{\"bad\":\"\xff\"}", "{\"bad\":\"\xef\xbf\xbd\"}"},
  };
  for (const Case& c : cases) EXPECT_TRUE(app_->emit(c.event, c.payload));

  std::vector<std::string> log = platform_->log();
  // listen requests write nothing to the platform log, so the log holds exactly one entry per
  // emit.
  ASSERT_EQ(log.size(), cases.size());
  const std::string head = "main call_function " + std::string(page_event_function()) + " ";
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(log[i].rfind(head, 0), 0u) << log[i];
    nlohmann::json arguments = nlohmann::json::parse(log[i].substr(head.size()));
    EXPECT_EQ(arguments, (nlohmann::json{{"event", cases[i].event}, {"payload", cases[i].delivered_payload}})) << i;
  }
  // The body names the arguments and carries no event of its own.
  std::string body(page_event_function());
  EXPECT_NE(body.find("__deliver(event, payload)"), std::string::npos) << body;
  EXPECT_EQ(body.find("snapshot"), std::string::npos) << body;
}

class Autostart : public Bridge {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so folder then holds the created directory's path.
    char folder[] = "/tmp/ruri-autostart-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    config_home_ = folder;
    const char* previous = getenv("XDG_CONFIG_HOME");
    // Remembers whether the variable was set, so TearDown can restore it or unset it.
    if (previous) previous_ = previous;
    // Set before Bridge::SetUp, so the App is built with the temporary config home.
    setenv("XDG_CONFIG_HOME", folder, 1);
    Bridge::SetUp();
  }
  void TearDown() override {
    // Pending tasks run before the environment is restored and the directory removed.
    Bridge::TearDown();
    if (previous_) setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(config_home_);
  }
  fs::path config_home_;
  std::optional<std::string> previous_;
};

TEST_F(Autostart, EnableWritesTheEntryDisableRemovesItAndIsEnabledTells) {
  fs::path entry = config_home_ / "autostart" / "io.rorav.ruri.app.desktop";
  EXPECT_EQ(linux_gtk::autostart_entry_path("io.rorav.ruri.app"), entry);
  EXPECT_EQ(send(command("plugin:autostart|is_enabled"))->text, "false");
  EXPECT_FALSE(fs::exists(entry));  // asking writes nothing

  auto enabled = send(command("plugin:autostart|enable"));
  ASSERT_TRUE(enabled->resolved) << enabled->text;
  ASSERT_TRUE(fs::is_regular_file(entry));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The expected Exec line is the running test binary itself, read through /proc/self/exe.
  std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(text, linux_gtk::autostart_entry_text("Rorav Ruri", program, {}));
  EXPECT_NE(text.find("\nExec=" + program + "\n"), std::string::npos) << text;
  EXPECT_EQ(send(command("plugin:autostart|is_enabled"))->text, "true");

  EXPECT_TRUE(send(command("plugin:autostart|disable"))->resolved);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(send(command("plugin:autostart|is_enabled"))->text, "false");
  // Disabling when no entry exists still resolves.
  EXPECT_TRUE(send(command("plugin:autostart|disable"))->resolved);
}

TEST(AutostartEntry, QuotesTheProgramAsTheDesktopEntryFormatWants) {
  struct Case {
    const char* program;
    const char* exec;
  };
  // A plain path is kept as is; a space forces double quotes; a percent sign is doubled; a quote,
  // dollar or backtick comes out behind two backslashes, and a backslash as four, as the expected
  // strings show.
  const Case cases[] = {
      {"/opt/rorav/zader-odor-desktop", "/opt/rorav/zader-odor-desktop"},
      {"/opt/my apps/ruri", R"("/opt/my apps/ruri")"},
      {"/opt/100%/ruri", "/opt/100%%/ruri"},
      {"/opt/a\"b$c`d/ruri", R"("/opt/a\\"b\\$c\\`d/ruri")"},
      {"/opt/back\\slash/ruri", R"("/opt/back\\\\slash/ruri")"},
  };
  for (const Case& c : cases) {
    std::string text = linux_gtk::autostart_entry_text("Rorav Ruri", c.program, {});
    EXPECT_EQ(text, std::string("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Rorav Ruri\nExec=") + c.exec +
                        "\nStartupNotify=false\nTerminal=false\n")
        << c.program;
  }
  // Arguments follow the program, separated by spaces, and an argument containing a space is
  // quoted.
  EXPECT_NE(linux_gtk::autostart_entry_text("Rorav Ruri", "/p", {"--minimized", "a b"}).find("\nExec=/p --minimized \"a b\"\n"),
            std::string::npos);
}

}  // namespace
