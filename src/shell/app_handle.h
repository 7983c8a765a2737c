#pragma once
// What handlers and tasks get to reach the running shell. Cheap to copy; every
// copy reaches the same shell. Usable from any thread unless a call says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/state_registry.h"

namespace ruri::config {
struct AppContext;
}

namespace ruri::shell {

class App;
class Plugin;
class TaskRuntime;
class Window;
class MainThread;

using EventListener = std::function<void(const std::string& payload_json)>;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<App> app) : app_(std::move(app)) {}

  const config::AppContext& context() const;

  // Shared state.
  StateRegistry& state_registry() const;
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return state_registry().manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return state_registry().get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_registry().try_get<T>();
  }

  // Sends an event to every page and every native listener of that name. Native
  // listeners run on the calling thread before this returns.
  Status emit(std::string_view event, const std::string& payload_json) const;
  uint64_t listen(std::string event, EventListener listener) const;
  void unlisten(uint64_t id) const;

  std::shared_ptr<Window> get_window(std::string_view label) const;
  MainThread& main_thread() const;
  TaskRuntime& tasks() const;

  // Ends the event loop; the process then ends with `code`. When the loop can no
  // longer be reached the process ends at once with `code`.
  void exit(int code) const;
  // Ends the program and starts it again with the same arguments; does not return.
  [[noreturn]] void restart() const;

  // The folder of the program's own executable.
  Result<std::filesystem::path> resource_dir() const;
  // The program's start arguments, the program path first.
  const std::vector<std::string>& arguments() const;

  // Installed plug-in services, looked up by type. A missing one is a programming error.
  template <class P>
  P* try_plugin() const {
    return static_cast<P*>(find_plugin([](Plugin* p) { return dynamic_cast<P*>(p) != nullptr; }));
  }
  template <class P>
  P& plugin() const {
    P* found = try_plugin<P>();
    if (!found) fatal("plugin service `" + readable_type_name(typeid(P)) + "` is not installed");
    return *found;
  }

  App& app() const { return *app_; }

 private:
  Plugin* find_plugin(bool (*matches)(Plugin*)) const;

  std::shared_ptr<App> app_;
};

}  // namespace ruri::shell
