// A page's bridge message, routed by a running shell with the compiled-in
// permission table: a message in, a verdict out. Every message is answered
// exactly once and never crashes the shell. Every message within the reader's
// bounds that the JSON library reads is read to the library's tree, and its
// arguments reach the command as the library reads them. A command gets past
// the check only when the table grants it to the calling page (every grant asks
// for a page the shell served itself); one it does not grant is refused with the
// ACL text and reaches nobody. The program's own commands pass only from such a page.
//
// The input is the page's address, a line feed, the window's label, a line
// feed and the message; an input with fewer line feeds is a message from the
// dashboard in the window "main".

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bounded_json.h"
#include "common/json_tree.h"
#include "common/url.h"
#include "config/app_context.h"
#include "config/permission_table.h"
#include "fuzz_check.h"
#include "shell/app.h"
#include "shell/permission_check.h"
#include "shell/platform.h"
#include "shell/plugin.h"

namespace {

using namespace ruri;
using ruri::fuzz::check;

// A shell without a desktop: every thread is the main thread and no window is made.
class FuzzPlatform : public shell::Platform {
 public:
  Status initialize(const config::AppContext&) override { return {}; }
  Result<std::shared_ptr<shell::PlatformWindow>> create_window(const config::WindowSettings&,
                                                               shell::PageHost&) override {
    return make_error("no windows here");
  }
  int run_event_loop() override { return 0; }
  void quit_event_loop(int) override {}
  bool is_main_thread() const override { return true; }
  bool post(std::function<void()> task) override {
    task();
    return true;
  }
};

struct Arrival {
  std::string service;
  std::string command;
  size_t scopes = 0;
  nlohmann::json args;
};

// Stands in for a plug-in service: takes every command and notes what reached it.
class RecordingPlugin : public shell::Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<Arrival>& arrivals) : name_(std::move(name)), arrivals_(arrivals) {}
  std::string_view name() const override { return name_; }
  bool handle_command(shell::CommandRequest& request, std::string_view command,
                      const std::vector<const config::ScopeGrant*>& scopes) override {
    arrivals_.push_back({name_, std::string(command), scopes.size(), request.args()});
    if (name_ == "shell" && command == "execute") {
      check(scopes.size() == 1 && scopes[0]->allow.size() == 1 &&
                scopes[0]->allow[0] == nlohmann::json{{"name", "binaries/vedod-ezar-ezuv"}, {"sidecar", true}},
            "execute reaches the child-process service with the sidecar's scope alone");
    } else {
      check(scopes.empty(), "only execute carries a scope");
    }
    request.resolve(nullptr);
    return true;
  }

 private:
  std::string name_;
  std::vector<Arrival>& arrivals_;
};

struct World {
  std::vector<Arrival> arrivals;
  std::shared_ptr<shell::App> app;

  World() {
    config::AppContext context;
    context.identifier = "io.rorav.ruri.app";
    context.windows.emplace_back();
    context.shell_bridge = true;
    context.permissions = config::build_permission_table();
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    for (const char* name : {"single-instance", "deep-link", "autostart", "opener", "shell", "updater"})
      plugins.push_back(std::make_unique<RecordingPlugin>(name, arrivals));
    shell::CommandHandler handler = [this](shell::CommandRequest& request) {
      static const std::string_view own[] = {"get_snapshot", "set_paused",  "connect",
                                             "open_rorav",   "quit_app",    "set_tray_labels"};
      if (std::find(std::begin(own), std::end(own), request.command()) == std::end(own)) return false;
      arrivals.push_back({"", request.command(), 0, request.args()});
      request.resolve(nullptr);
      return true;
    };
    app = std::make_shared<shell::App>(std::move(context), std::make_shared<FuzzPlatform>(),
                                       std::vector<std::string>{"zader-odor-desktop"}, std::move(plugins), handler,
                                       std::vector<shell::WindowEventHandler>{});
  }
};

// Worked out apart from the shell's own check: the address is one of the shell's
// own pages when it reads as a URL of the page scheme on the host localhost.
bool is_shell_page(const std::string& address) {
  auto url = parse_url(address);
  if (!url || url->scheme() != "ruri" || !url->host() || url->port() || !url->username().empty() ||
      !url->password().empty())
    return false;
  std::string host = *url->host();
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "localhost";
}

struct Message {
  bool well_formed = false;
  std::string command;
  nlohmann::json args;
};

// The message as the JSON library reads it within the bounds, which is how the
// bridge's reader must read it.
Message read_message(const std::string& text) {
  Message message;
  auto reading = ruri::fuzz::bounded_reading<nlohmann::json>(text, "the bridge message");
  auto tree = read_json_tree(text, "the bridge message");
  if (reading.tree) {
    check(tree.ok(), "a message within the bounds that the library reads is read");
    check(tree.value() == *reading.tree, "a message reads to the library's tree");
  } else {
    check(!tree.ok() && tree.error() == reading.failure, "a message is refused as the library's reading refuses it");
    return message;
  }
  const nlohmann::json& parsed = *reading.tree;
  if (!parsed.is_object()) return message;
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) return message;
  auto args = parsed.find("args");
  if (args != parsed.end() && !args->is_null() && !args->is_object()) return message;
  message.well_formed = true;
  message.command = cmd->get<std::string>();
  message.args = args != parsed.end() && !args->is_null() ? *args : nlohmann::json::object();
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string address = "ruri://localhost/index.html";
  std::string label = "main";
  std::string text(input);
  size_t first = input.find('\n');
  size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
  if (second != std::string_view::npos) {
    address = std::string(input.substr(0, first));
    label = std::string(input.substr(first + 1, second - first - 1));
    text = std::string(input.substr(second + 1));
  }

  world.arrivals.clear();
  int replies = 0;
  bool resolved = false;
  std::string reply;
  world.app->handle_page_message(label, address, text, [&](bool ok, const std::string& answer) {
    ++replies;
    resolved = ok;
    reply = answer;
  });
  check(replies == 1, "every message is answered exactly once");
  // The page's subscriptions end with its document.
  world.app->handle_page_load(label);

  Message message = read_message(text);
  if (!message.well_formed) {
    check(!resolved && reply.rfind("invalid bridge message", 0) == 0, "a message that is no command is refused");
    check(world.arrivals.empty(), "a message that is no command reaches nobody");
    return 0;
  }
  check(reply.rfind("invalid bridge message", 0) != 0, "a message that is a command is not refused as none");
  const std::string& command = message.command;
  bool refused_by_acl = !resolved && reply == shell::not_allowed_text(command);
  bool plugin_command = command.rfind("plugin:", 0) == 0;
  const config::PermissionTable& table = world.app->context().permissions;
  bool in_table = table.allowed.count(command) > 0 && table.denied.count(command) == 0;
  bool shell_page = is_shell_page(address);

  if (plugin_command) {
    if (!refused_by_acl) {
      check(in_table, "a command passes only when the table holds it");
      check(shell_page, "a command passes only from a page the shell served");
    }
    if (!in_table) check(refused_by_acl, "a command the table does not hold is refused with the ACL text");
    if (in_table && address == "ruri://localhost/index.html") check(!refused_by_acl, "the dashboard gets its grants");
  } else {
    if (!refused_by_acl) check(shell_page, "the program's own commands pass only from a page the shell served");
    if (address == "ruri://localhost/index.html") check(!refused_by_acl, "the dashboard reaches its own commands");
  }
  if (refused_by_acl) check(world.arrivals.empty(), "a refused command reaches nobody");
  for (const Arrival& arrival : world.arrivals) {
    check(arrival.args == message.args, "the arguments arrive as the library reads them");
    if (arrival.service.empty()) {
      check(arrival.command == command && !plugin_command, "the handler gets the program's own command");
    } else {
      check(command == "plugin:" + arrival.service + "|" + arrival.command, "a service gets its own command");
    }
  }
  return 0;
}
