/*
 * Routes the page's commands by name to small actions on registered state: the dashboard, the core
 * sidecar's handle and the tray's menu items. For each command, dispatch_command first finds the
 * registered states it needs through state_argument, then reads and type-checks the page's JSON
 * arguments through page_argument. Both helpers reject the request themselves, so the dispatcher
 * only has to stop and report the name as handled. Actions on the sidecar go through with_sidecar
 * and send notifications only. Quitting kills the sidecar before the shell is asked to exit.
 */
#include "app/commands.h"

#include <optional>
#include <string>
#include <utility>

#include "app/tray.h"
#include "config/settings.h"
#include "shell/opener.h"
#include "sidecar/sidecar_handle.h"
#include "state/dashboard.h"

namespace ruri::app {
namespace {

constexpr const char* kConnectLink = "zader-odor://connect";

// Gives the kind of a JSON value for type errors; every kind not listed, including the numeric
// ones, reads as "a number".
const char* json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    default: return "a number";
  }
}

// For key "paused" on command "set_paused" this gives "invalid args `paused` for command
// `set_paused`: " followed by the reason.
std::string invalid_args(const shell::CommandRequest& request, const char* key, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + request.command() + "`: " + reason;
}

// Reads one argument that the page sends; refuses the request when it is missing or of another type.
std::optional<nlohmann::json> page_argument(shell::CommandRequest& request, const char* key,
                                            nlohmann::json::value_t wanted) {
  const nlohmann::json& args = request.args();
  auto found = args.find(key);
  if (found == args.end()) {
    request.reject(invalid_args(request, key, "command " + request.command() + " missing required key " + key));
    return std::nullopt;
  }
  // The type must match exactly: the string "true" sent for a boolean argument is refused, not
  // converted.
  if (found->type() != wanted) {
    // The expected wording covers the two kinds that the dispatcher asks for.
    const char* expected = wanted == nlohmann::json::value_t::boolean ? "a boolean" : "a string";
    request.reject(invalid_args(request, key, std::string("invalid type: ") + json_type_name(*found) +
                                                  ", expected " + expected));
    return std::nullopt;
  }
  // Returns a copy of the value, so it does not depend on the request's argument object.
  return *found;
}

// Looks up a registered state; refuses the request when it is not registered.
template <class State>
std::shared_ptr<State> state_argument(shell::CommandRequest& request, const char* key) {
  auto state = request.app().try_state<State>();
  // The request is rejected here and the null pointer is still returned, so the caller only has to
  // stop.
  if (!state) {
    request.reject("state `" + shell::readable_type_name(typeid(State)) + "` is not registered for argument `" + key +
                   "` of command `" + request.command() + "`");
  }
  return state;
}

}  // namespace

state::Snapshot get_snapshot(state::Dashboard& dashboard) { return dashboard.read(); }

void set_paused(const shell::AppHandle& app, sidecar::SidecarHandle& handle, bool paused) {
  sidecar::with_sidecar(handle, [paused](shell::Child& child) {
    sidecar::notify_sidecar(child, sidecar::Pause{paused});
  });
  state::update_dashboard(app, state::pause_edit(paused));
}

void connect(sidecar::SidecarHandle& handle) {
  sidecar::with_sidecar(handle, [](shell::Child& child) {
    sidecar::notify_sidecar(child, sidecar::DeepRuri{kConnectLink});
  });
}

void open_rorav(const shell::AppHandle& app) {
  (void)app.plugin<shell::OpenerPlugin>().open_url(config::kServiceWebAddress);
}

void quit_app(shell::AppHandle app) {
  app.state<sidecar::SidecarHandle>()->take_and_kill();
  app.exit(0);
}

void quit_on_session_end(shell::AppHandle app) {
  // quit_app looks the handle up with state, so a session that ends before setup has registered
  // the handle exits without calling it.
  if (!app.try_state<sidecar::SidecarHandle>()) {
    app.exit(0);
    return;
  }
  quit_app(std::move(app));
}

// Each branch checks every argument before it acts, so a rejected request changes nothing. States
// are checked before page arguments, so a missing state is reported even when the arguments are
// wrong too.
bool dispatch_command(shell::CommandRequest& request) {
  const std::string& name = request.command();
  const shell::AppHandle& app = request.app();
  if (name == "get_snapshot") {
    auto dashboard = state_argument<state::Dashboard>(request, "dashboard");
    // True even here: the rejection has already answered the request.
    if (!dashboard) return true;
    request.resolve(state::serialize_snapshot(get_snapshot(*dashboard)));
  } else if (name == "set_paused") {
    auto handle = state_argument<sidecar::SidecarHandle>(request, "sidecar");
    if (!handle) return true;
    auto paused = page_argument(request, "paused", nlohmann::json::value_t::boolean);
    if (!paused) return true;
    set_paused(app, *handle, paused->get<bool>());
    request.resolve(nullptr);
  } else if (name == "connect") {
    auto handle = state_argument<sidecar::SidecarHandle>(request, "sidecar");
    if (!handle) return true;
    connect(*handle);
    request.resolve(nullptr);
  } else if (name == "open_rorav") {
    open_rorav(app);
    request.resolve(nullptr);
  } else if (name == "quit_app") {
    quit_app(app);
    request.resolve(nullptr);
  } else if (name == "set_tray_labels") {
    auto labels = state_argument<TrayLabels>(request, "labels");
    if (!labels) return true;
    auto open = page_argument(request, "open", nlohmann::json::value_t::string);
    if (!open) return true;
    // The second label is read only once the first is valid, so only the first bad argument is
    // reported.
    auto quit = page_argument(request, "quit", nlohmann::json::value_t::string);
    if (!quit) return true;
    set_tray_labels(*labels, open->get<std::string>(), quit->get<std::string>());
    request.resolve(nullptr);
  } else {
    // Any other name stays unanswered here, so the shell can deal with it.
    return false;
  }
  return true;
}

}  // namespace ruri::app
