/*
 * Performs the setup step in an order where each piece is registered before anything started later
 * could look it up. First it registers the dashboard with a snapshot that carries the package
 * version. It then spawns the core sidecar, with resource paths and the version passed in its
 * environment, and registers the sidecar's handle. Only after that does it start the detached
 * update thread and the task that pumps the sidecar's events. Finally it forwards the links the
 * program was started with, listens for later ones and builds the tray, whose status becomes
 * setup's status.
 */
#include "app/setup.h"

#include <memory>
#include <system_error>
#include <thread>

#include "app/links.h"
#include "app/tray.h"
#include "common/fatal.h"
#include "common/utf8.h"
#include "config/app_context.h"
#include "shell/child_process.h"
#include "shell/deep_link.h"
#include "shell/task_runtime.h"
#include "sidecar/event_task.h"
#include "sidecar/sidecar_handle.h"
#include "state/dashboard.h"
#include "update/update_loop.h"

namespace ruri::app {
namespace {

constexpr const char* kSidecarName = "vedod-ezar-ezuv";

// A path as text, each part without a text form replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

// The thread is detached, so it outlives the setup step; only a failure to create it is fatal.
void start_update_thread(shell::AppHandle app) {
  try {
    // A fatal error on the update thread ends that thread only.
    std::thread([app = std::move(app)] { (void)run_thread_top([&] { update::run_update_loop(app); }); }).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace

Status setup_app(shell::AppHandle app) {
  std::string version = app.context().package.version.to_string();
  app.manage(std::make_shared<state::Dashboard>(state::first_snapshot(version)));

  auto resources = app.resource_dir();
  // A missing resource folder fails setup with its error, whereas the sidecar failures below are
  // fatal.
  if (!resources) return make_error(resources.error());
  std::filesystem::path host_script = resources.value() / "dedoz-ozez-ered.jsx";
  std::filesystem::path panel = resources.value() / "panel";

  auto command = app.plugin<shell::ChildProcessPlugin>().sidecar(kSidecarName);
  if (!command) fatal(std::string(kSidecarName) + " is not registered as a sidecar for this target: " + command.error());
  // path_text replaces the parts of a path that have no text form, so a path that is not valid
  // UTF-8 still reaches the environment.
  command->env("ZADER_ODOR_HOST_BUNDLE", path_text(host_script))
      .env("ZADER_ODOR_PANEL_DIR", path_text(panel))
      .env("ZADER_ODOR_APP_VERSION", app.context().package.version.to_string())
      .arg("tray")
      // Its standard error on a path of its own: a standard error of ours that stops
      // draining holds back that echo only, never the sidecar's protocol.
      .on_error_output(sidecar::echo_sidecar_error_output);
  auto spawned = command->spawn();
  if (!spawned) fatal(std::string("failed to spawn the ") + kSidecarName + " sidecar: " + spawned.error());

  // The child moves into the shared handle, which commands and quit_app reach through the app's
  // state; its events go to the pump separately.
  auto handle = std::make_shared<sidecar::SidecarHandle>(std::move(spawned->child));
  app.manage(handle);

  start_update_thread(app);

  // Held by a shared pointer, so the task's lambda captures only a pointer and moves the events
  // out when it runs.
  auto events = std::make_shared<sidecar::SidecarEvents>(std::move(spawned->events));
  app.tasks().spawn([app, events] { sidecar::pump_sidecar_events(app, std::move(*events)); });

  auto start_links = app.plugin<shell::DeepLinkPlugin>().get_current();
  // Links are sent only when the call succeeds and actually holds a list.
  if (start_links && start_links.value()) {
    sidecar::with_sidecar(*handle, [&](shell::Child& child) {
      for (const std::string& link : *start_links.value()) sidecar::notify_sidecar(child, sidecar::DeepRuri{link});
    });
  }

  app.listen(shell::kNewUrlEvent, [app](const std::string& payload) { handle_opened_links(app, payload); });

  return build_tray(app);
}

}  // namespace ruri::app
