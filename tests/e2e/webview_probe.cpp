// The shell with a small probe page instead of the dashboard: the page runs the
// scenario given as the only argument and reports through the commands below,
// one JSON line per report on standard output.
//   report {name, value}        prints {"name":..., "value":...}
//   echo   {...}                answers with its arguments
//   emit   {event, payload, thread}  sends an event, from a worker thread if asked
//   config                      the port and token the test gave in the environment
//   flood  {body, names, from, count}  calls the page function `body` `count` times at
//                               once, with `event` the names in turn and `payload` from, from + 1, ...
//   visit                       how many times the page has asked, this time included
//   finish                      ends the program with exit code 0
// The program gives up with exit code 3 after RURI_PROBE_TIMEOUT seconds (30).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/app_context.h"
#include "shell/autostart.h"
#include "shell/builder.h"
#include "shell/opener.h"
#include "shell/window.h"

namespace ruri::config {
AssetTable webview_fixture_asset_table();
}

using namespace ruri;

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool handle(shell::CommandRequest& request) {
  const std::string& name = request.command();
  const nlohmann::json& args = request.args();
  if (name == "report") {
    nlohmann::ordered_json line;
    line["name"] = args.value("name", "");
    line["value"] = args.contains("value") ? args["value"] : nlohmann::json();
    print_line(line.dump());
    request.resolve(nullptr);
  } else if (name == "echo") {
    request.resolve(args);
  } else if (name == "emit") {
    std::string event = args.value("event", "");
    std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    shell::AppHandle app = request.app();
    if (args.value("thread", false)) {
      std::thread([app, event, payload] { (void)app.emit(event, payload); }).detach();
    } else {
      (void)app.emit(event, payload);
    }
    request.resolve(nullptr);
  } else if (name == "config") {
    request.resolve(nlohmann::ordered_json{{"port", std::atoi(environment("RURI_PROBE_PORT").c_str())},
                                           {"token", environment("RURI_PROBE_TOKEN")}});
  } else if (name == "flood") {
    auto window = request.app().get_window("main");
    std::vector<std::string> names = args.value("names", std::vector<std::string>{});
    int from = args.value("from", 0);
    int count = args.value("count", 0);
    if (!window || names.empty()) {
      request.reject("nothing to flood");
      return true;
    }
    for (int i = 0; i < count; ++i) {
      (void)window->call_function(args.value("body", ""),
                                  {{"event", names[static_cast<size_t>(i) % names.size()]},
                                   {"payload", std::to_string(from + i)}});
    }
    request.resolve(nullptr);
  } else if (name == "visit") {
    static int visits = 0;
    request.resolve(++visits);
  } else if (name == "finish") {
    print_line(R"({"name":"finish"})");
    request.resolve(nullptr);
    request.app().exit(0);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario = argc > 1 ? argv[1] : "";
  int timeout = std::atoi(environment("RURI_PROBE_TIMEOUT").c_str());
  std::thread([timeout] {
    std::this_thread::sleep_for(std::chrono::seconds(timeout > 0 ? timeout : 30));
    print_line(R"({"name":"timeout"})");
    std::fflush(nullptr);
    ::_exit(3);
  }).detach();

  config::AppContext context = config::build_app_context(config::webview_fixture_asset_table());
  context.windows[0].url = "index.html?case=" + scenario;

  shell::Builder builder;
  builder.arguments(std::vector<std::string>(argv, argv + argc))
      .plugin(std::make_unique<shell::AutostartPlugin>())
      .plugin(std::make_unique<shell::OpenerPlugin>(true))
      .invoke_handler(handle);
  Status ran = builder.run(std::move(context));
  std::fprintf(stderr, "the shell could not be built: %s\n", ran.error().c_str());
  return 2;
}
