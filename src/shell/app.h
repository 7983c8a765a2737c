/*
 * Declares App, the shared core that windows' pages, plug-in services and handles all reach.
 * Construction takes over the configuration, platform, arguments, services and handlers. The
 * object must live in a shared_ptr before handle() or initialize_plugins are called, because both
 * rely on shared_from_this. The PageHost overrides are the platform's entry points for window
 * events, page messages, page requests, navigation and page life. The public methods are what
 * AppHandle forwards to.
 */
#pragma once
// The running shell: configuration, shared state, plug-in services, windows,
// events and the page's command bridge.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "shell/app_handle.h"
#include "shell/command.h"
#include "shell/platform.h"
#include "shell/plugin.h"
#include "shell/state_registry.h"
#include "shell/task_runtime.h"
#include "shell/window.h"

namespace ruri::shell {

using WindowEventHandler = std::function<void(Window& window, const WindowEvent& event)>;
using SetupHook = std::function<Status(AppHandle app)>;

class App : public PageHost, public std::enable_shared_from_this<App> {
 public:
  App(config::AppContext context, std::shared_ptr<Platform> platform, std::vector<std::string> arguments,
      std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler command_handler,
      std::vector<WindowEventHandler> window_event_handlers);

  // Calls shared_from_this, which fails unless this App is already owned by a shared_ptr.
  AppHandle handle() { return AppHandle(shared_from_this()); }
  const config::AppContext& context() const { return context_; }
  StateRegistry& state_registry() { return registry_; }
  Platform& platform() { return *platform_; }
  TaskRuntime& tasks() { return tasks_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  Status initialize_plugins();
  Status create_windows();
  std::shared_ptr<Window> get_window(std::string_view label);

  // Returns the status of the last page call that failed; native callbacks cannot make it fail.
  Status emit(std::string_view event, const std::string& payload_json);
  // The returned id is the only way to remove the callback with unlisten.
  uint64_t listen(std::string event, EventListener listener);
  void unlisten(uint64_t id);

  // Events a window's page subscribed to; only these are delivered to it.
  uint64_t add_page_listener(const std::string& label, std::string event);
  // Removes the listener only when both label and id match.
  void remove_page_listener(const std::string& label, uint64_t id);
  void exit(int code);

  // PageHost
  void handle_window_event(const std::string& label, WindowEvent event) override;
  // reply is always invoked on the main thread: directly when the command answers there, otherwise
  // through a posted task.
  void handle_page_message(const std::string& label, const std::string& page_url, const std::string& message,
                           std::function<void(bool, const std::string&)> reply) override;
  PageResponse serve_page(const std::string& uri) override;
  // True only for the program's own pages; other addresses are refused and may be handed to an
  // opener service.
  bool allow_navigation(const std::string& label, const std::string& uri, bool opened_by_user) override;
  void handle_page_load(const std::string& label) override;
  void handle_page_ended(const std::string& label) override;
  std::string bridge_script() const override;
  std::vector<config::RgbaImage> window_icons() const override;

 private:
  // A native callback registered with listen, found again by its id.
  struct Listener {
    uint64_t id;
    std::string event;
    EventListener callback;
  };
  struct PageListener {
    uint64_t id;
    // The window whose page subscribed; emit calls into that window's page.
    std::string label;
    std::string event;
  };

  // Takes listeners_mutex_.
  void drop_page_listeners(const std::string& label);

  config::AppContext context_;
  std::shared_ptr<Platform> platform_;
  std::vector<std::string> arguments_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  std::vector<WindowEventHandler> window_event_handlers_;
  StateRegistry registry_;
  TaskRuntime tasks_;

  std::mutex windows_mutex_;
  // std::less<> lets get_window look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

  // Guards both listener lists and next_listener_id_, so ids stay unique across the two lists.
  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
  std::vector<PageListener> page_listeners_;
  uint64_t next_listener_id_ = 1;
};

}  // namespace ruri::shell
