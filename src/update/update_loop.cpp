#include "update/update_loop.h"

#include <chrono>
#include <thread>

#include "common/fatal.h"
#include "common/shown_text.h"
#include "common/utf8.h"
#include "config/settings.h"
#include "shell/process_list.h"
#include "shell/task_runtime.h"
#include "sidecar/sidecar_handle.h"
#include "state/dashboard.h"

namespace ruri::update {
namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// The text quotes what the update server sent (the manifest's fields and keys,
// the addresses in it, the replies): shown as text, it stays one line.
std::string update_failure_line(const std::string& text) {
  return "[zader-odor] update check failed: " + shown_text(text) + "\n";
}

void run_update_loop(shell::AppHandle app) {
  std::this_thread::sleep_for(config::UPDATE_START_DELAY);
  while (true) {
    Status attempt = check_and_install_update(app);
    if (!attempt) write_stderr(update_failure_line(attempt.error()));
    std::this_thread::sleep_for(config::UPDATE_CHECK_PERIOD);
  }
}

Status check_and_install_update(const shell::AppHandle& app) {
  return attempt_update(app, settings_from_context(app.context(), app.arguments()),
                        config::HOST_APP_RECHECK_DELAY);
}

Status attempt_update(const shell::AppHandle& app, UpdaterSettings settings,
                      std::chrono::milliseconds host_recheck_delay) {
  auto updater = Updater::build(std::move(settings));
  if (!updater) return make_error(updater.error());

  auto found = app.tasks().block_on([&] { return updater->check(); });
  if (!found) return make_error(found.error());
  if (!found.value()) return {};
  const ReleaseUpdate& release = *found.value();

  auto package = app.tasks().block_on([&] { return updater->download(release); });
  if (!package) return make_error(package.error());
  // Known before "ready": a package that cannot be installed here must not cost
  // the user the core sidecar. What is checked here is what the install starts.
  auto installer = check_installable(package.value());
  if (!installer) return make_error(installer.error());

  std::string version = release.version;
  state::update_dashboard(app, state::update_ready_edit(version));
  while (host_apps_running()) std::this_thread::sleep_for(host_recheck_delay);
  state::update_dashboard(app, state::update_installing_edit(version));

  app.state<sidecar::SidecarHandle>()->take_and_kill();

  Status installed = updater->install(release, installer.value());
  if (!installed) return installed;
  app.restart();
}

bool host_apps_listed(const Result<std::string>& listing) {
  if (!listing) return true;
  std::string text = ascii_lower(decode_utf8_lossy(listing.value()));
  for (std::string_view name : HOST_APP_PROCESSES)
    if (text.find("\"" + std::string(name) + "\"") != std::string::npos) return true;
  return false;
}

bool host_apps_running() { return host_apps_listed(shell::process_list_csv()); }

}  // namespace ruri::update
