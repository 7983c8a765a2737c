/*
 * Forwards each call to the App it shares ownership of, so a handle keeps that App alive as long
 * as it exists. The lookups of the executable folder and of plug-in services are worked out here;
 * everything else is a direct forward.
 */
#include "shell/app_handle.h"

#include "shell/app.h"
#include "shell/restart.h"

namespace ruri::shell {

const config::AppContext& AppHandle::context() const { return app_->context(); }
StateRegistry& AppHandle::state_registry() const { return app_->state_registry(); }
Status AppHandle::emit(std::string_view event, const std::string& payload_json) const {
  return app_->emit(event, payload_json);
}
uint64_t AppHandle::listen(std::string event, EventListener listener) const {
  return app_->listen(std::move(event), std::move(listener));
}
void AppHandle::unlisten(uint64_t id) const { app_->unlisten(id); }
std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const { return app_->get_window(label); }
MainThread& AppHandle::main_thread() const { return app_->platform(); }
TaskRuntime& AppHandle::tasks() const { return app_->tasks(); }
void AppHandle::exit(int code) const { app_->exit(code); }
// Restarts with the arguments the App was built with, not with the current process's.
void AppHandle::restart() const { restart_process(app_->arguments()); }
const std::vector<std::string>& AppHandle::arguments() const { return app_->arguments(); }

Result<std::filesystem::path> AppHandle::resource_dir() const {
  auto exe = current_executable_path();
  if (!exe) return make_error(exe.error());
  std::filesystem::path folder = exe.value().parent_path();
  // A path without a parent part, such as a bare file name, gives no folder, which is reported as
  // an error rather than returned empty.
  if (folder.empty()) return make_error("the program's folder cannot be determined");
  return folder;
}

// Returns the first installed service that matches, in install order, or null. A function pointer
// suffices because the matching lambdas in try_plugin capture nothing.
Plugin* AppHandle::find_plugin(bool (*matches)(Plugin*)) const {
  for (const auto& service : app_->plugins()) {
    if (matches(service.get())) return service.get();
  }
  return nullptr;
}

}  // namespace ruri::shell
