/*
 * Builds commands for sidecar executables found beside the program and starts them through the
 * platform's spawn_child. The service itself only prepares child-process handling once, when it is
 * initialized.
 */
#include "shell/child_process.h"

#include "shell/platform.h"

namespace ruri::shell {

SidecarCommand& SidecarCommand::env(std::string name, std::string value) {
  // A name added again keeps its first position but takes the new value: env("A","1"),
  // env("B","2"), env("A","3") gives A=3, B=2.
  for (auto& entry : added_env_) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return *this;
    }
  }
  added_env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Result<SpawnedChild> SidecarCommand::spawn() const { return spawn_child(*this); }

Result<std::filesystem::path> sidecar_path(const std::filesystem::path& executable, std::string_view name) {
  std::filesystem::path folder = executable.parent_path();
  if (folder.empty()) return make_error("the folder of the program's executable cannot be determined");
  // For /opt/app/deps/main and name "helper", this gives /opt/app/helper followed by the
  // platform's executable suffix.
  if (folder.filename() == "deps") folder = folder.parent_path();
  return folder / (std::string(name) + std::string(executable_suffix()));
}

Status ChildProcessPlugin::initialize(AppHandle app) {
  (void)app;
  // Runs at service start, before any child can be spawned through this service.
  prepare_child_processes();
  return {};
}

Result<SidecarCommand> ChildProcessPlugin::sidecar(std::string_view name) const {
  auto executable = current_executable_path();
  if (!executable) return make_error("the program's executable path cannot be determined: " + executable.error());
  auto path = sidecar_path(executable.value(), name);
  if (!path) return make_error(path.error());
  return SidecarCommand(std::move(path).value());
}

}  // namespace ruri::shell
