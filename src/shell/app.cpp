#include "shell/app.h"

#include <unistd.h>

#include <cstdio>

#include "shell/command_bridge.h"
#include "shell/page_server.h"

namespace ruri::shell {

App::App(config::AppContext context, std::shared_ptr<Platform> platform, std::vector<std::string> arguments,
         std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler command_handler,
         std::vector<WindowEventHandler> window_event_handlers)
    : context_(std::move(context)),
      platform_(std::move(platform)),
      arguments_(std::move(arguments)),
      plugins_(std::move(plugins)),
      command_handler_(std::move(command_handler)),
      window_event_handlers_(std::move(window_event_handlers)) {}

Status App::initialize_plugins() {
  for (auto& service : plugins_) {
    Status status = service->initialize(handle());
    if (!status) return status;
  }
  return {};
}

Status App::create_windows() {
  for (const config::WindowSettings& settings : context_.windows) {
    auto created = platform_->create_window(settings, *this);
    if (!created) return make_error(created.error());
    std::lock_guard<std::mutex> lock(windows_mutex_);
    windows_[settings.label] = std::make_shared<Window>(created.value(), platform_);
  }
  return {};
}

std::shared_ptr<Window> App::get_window(std::string_view label) {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

Status App::emit(std::string_view event, const std::string& payload_json) {
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    for (auto& [label, window] : windows_) windows.push_back(window);
  }
  Status result;
  std::string script = page_event_script(event, payload_json);
  for (auto& window : windows) {
    Status sent = window->evaluate_script(script);
    if (!sent) result = sent;
  }
  std::vector<EventListener> callbacks;
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    for (const Listener& listener : listeners_) {
      if (listener.event == event) callbacks.push_back(listener.callback);
    }
  }
  for (auto& callback : callbacks) callback(payload_json);
  return result;
}

uint64_t App::listen(std::string event, EventListener listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  uint64_t id = next_listener_id_++;
  listeners_.push_back({id, std::move(event), std::move(listener)});
  return id;
}

void App::unlisten(uint64_t id) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void App::exit(int code) {
  int requested = code;
  bool queued = platform_->post([this, requested] { platform_->quit_event_loop(requested); });
  if (!queued) {
    std::fflush(nullptr);
    ::_exit(code);
  }
}

void App::handle_window_event(const std::string& label, WindowEvent event) {
  auto window = get_window(label);
  if (!window) return;
  for (auto& handler : window_event_handlers_) handler(*window, event);
}

void App::handle_page_message(const std::string& label, const std::string& page_url, const std::string& message,
                              std::function<void(bool, const std::string&)> reply) {
  route_page_message(*this, command_handler_, label, page_url, message, std::move(reply));
}

PageResponse App::serve_page(const std::string& uri) {
  return serve_page_request(*context_.assets, context_.security_policy, uri);
}

std::string App::bridge_script() const { return shell_bridge_script(); }

}  // namespace ruri::shell
