/*
 * Runs the shell's window and page side. It keeps the created windows by label, starts plug-in
 * services in their install order, routes page messages to the command bridge, serves pages from
 * the asset table and decides navigation. Events go out in two ways: to pages whose window
 * subscribed to the event name, through a call into the page, and to native callbacks. Windows are
 * guarded by windows_mutex_. Both listener lists and the shared id counter are guarded by
 * listeners_mutex_. emit copies what matches under the lock and calls out only after releasing it.
 */
#include "shell/app.h"

#include <unistd.h>

#include <algorithm>

#include "common/diagnostics.h"
#include "shell/command_bridge.h"
#include "shell/navigation.h"
#include "shell/opener.h"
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

// Stops at the first service that fails, so later services are never initialized. handle() uses
// shared_from_this, so this App must already be owned by a shared_ptr.
Status App::initialize_plugins() {
  for (auto& service : plugins_) {
    Status status = service->initialize(handle());
    if (!status) return status;
  }
  return {};
}

// Windows are created in configured order and the first failure returns at once, leaving earlier
// windows registered. A repeated label replaces the earlier entry. The lock is held only for the
// map insertion, never around the platform call.
Status App::create_windows() {
  for (const config::WindowSettings& settings : context_.windows) {
    auto created = platform_->create_window(settings, *this);
    if (!created) return make_error(created.error());
    std::lock_guard<std::mutex> lock(windows_mutex_);
    windows_[settings.label] = std::make_shared<Window>(created.value(), platform_);
  }
  return {};
}

// Returns null for an unknown label. The returned shared_ptr keeps the window alive after the lock
// is released.
std::shared_ptr<Window> App::get_window(std::string_view label) {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

// The lists are only read under the lock and the calls happen outside it. A callback can therefore
// listen or unlisten without deadlocking on the non-recursive mutex.
Status App::emit(std::string_view event, const std::string& payload_json) {
  std::vector<std::string> labels;
  std::vector<EventListener> callbacks;
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    for (const PageListener& listener : page_listeners_) {
      // Labels are deduplicated, so a window whose page subscribed twice is called once. For
      // example, listeners "main"/"x", "main"/"x" and "aux"/"x" give labels {"main", "aux"}.
      if (listener.event == event && std::find(labels.begin(), labels.end(), listener.label) == labels.end()) {
        labels.push_back(listener.label);
      }
    }
    for (const Listener& listener : listeners_) {
      if (listener.event == event) callbacks.push_back(listener.callback);
    }
  }
  Status result;
  if (!labels.empty()) {
    PageFunctionArguments arguments = page_event_arguments(event, payload_json);
    for (const std::string& label : labels) {
      auto window = get_window(label);
      // A window closed since the copy was taken is skipped and does not count as a failure.
      if (!window) continue;
      Status sent = window->call_function(std::string(page_event_function()), arguments);
      // A failure does not stop delivery to the other windows; the result keeps the last failing
      // send.
      if (!sent) result = sent;
    }
  }
  // Native callbacks run on the calling thread, after all pages have been called.
  for (auto& callback : callbacks) callback(payload_json);
  return result;
}

uint64_t App::listen(std::string event, EventListener listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  // Native and page listeners draw ids from one counter that starts at 1, so an id is never 0 and
  // never reused.
  uint64_t id = next_listener_id_++;
  listeners_.push_back({id, std::move(event), std::move(listener)});
  return id;
}

void App::unlisten(uint64_t id) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  // An unknown id does nothing.
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

uint64_t App::add_page_listener(const std::string& label, std::string event) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  uint64_t id = next_listener_id_++;
  page_listeners_.push_back({id, label, std::move(event)});
  return id;
}

void App::remove_page_listener(const std::string& label, uint64_t id) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  // Both id and label must match, so a page cannot remove another window's listener by guessing
  // its id.
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.id == id && l.label == label; });
}

void App::exit(int code) {
  int requested = code;
  // The quit is queued on the event loop rather than done here, so this can be called from any
  // thread.
  bool queued = platform_->post([this, requested] { platform_->quit_event_loop(requested); });
  if (!queued) {
    // The event loop can no longer take work, so the process ends here with the same code.
    end_process(code);
  }
}

void App::handle_window_event(const std::string& label, WindowEvent event) {
  auto window = get_window(label);
  // Events for labels that are not registered are dropped; the handlers then run in registration
  // order.
  if (!window) return;
  for (auto& handler : window_event_handlers_) handler(*window, event);
}

void App::handle_page_message(const std::string& label, const std::string& page_url, const std::string& message,
                              std::function<void(bool, const std::string&)> reply) {
  // A command may answer from any thread; the page is answered on the main thread.
  std::shared_ptr<Platform> platform = platform_;
  // The wrapper owns a copy of the platform pointer and of reply, keeping both alive for as long
  // as the command holds the answer.
  auto answer = [platform, reply = std::move(reply)](bool resolved, const std::string& text) {
    if (platform->is_main_thread()) {
      reply(resolved, text);
      return;
    }
    platform->post([reply, resolved, text] { reply(resolved, text); });
  };
  route_page_message(*this, command_handler_, label, page_url, message, std::move(answer));
}

PageResponse App::serve_page(const std::string& uri) {
  return serve_page_request(*context_.assets, context_.security_policy, uri);
}

bool App::allow_navigation(const std::string& label, const std::string& uri, bool opened_by_user) {
  (void)label;
  // The program's own pages always load in the web view.
  if (is_local_page_url(uri)) return true;
  // Any other address is refused. When the user opened a link meant for the browser, the first
  // opener service that opens links in the browser gets it; only one service is asked.
  if (opened_by_user && leaves_for_the_browser(uri)) {
    for (const auto& service : plugins_) {
      auto* opener = dynamic_cast<OpenerPlugin*>(service.get());
      if (opener && opener->open_links_in_browser()) {
        (void)opener->open_url(uri);
        break;
      }
    }
  }
  return false;
}

void App::drop_page_listeners(const std::string& label) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.label == label; });
}

void App::handle_page_load(const std::string& label) { drop_page_listeners(label); }

// Nothing more is sent to listeners that went with the page; the next page
// subscribes again once it has loaded.
void App::handle_page_ended(const std::string& label) {
  // A page that ended or reloaded loses its subscriptions; nothing is sent to a window until its
  // next page subscribes again.
  drop_page_listeners(label);
  if (auto window = get_window(label)) window->forget_page_calls();
}

// The program's icon: the default window icon first, then the icon resource's
// other sizes, so that a window manager can pick a sharp one.
std::vector<config::RgbaImage> App::window_icons() const {
  // The first image of each size is kept, so the default icon wins at its size. For example, a
  // default 32×32 icon with resources 16, 32 and 64 gives 32 (default), 16 and 64.
  std::vector<config::RgbaImage> icons;
  if (context_.default_window_icon) icons.push_back(*context_.default_window_icon);
  for (const config::RgbaImage& image : context_.icon_images) {
    bool known = std::any_of(icons.begin(), icons.end(), [&](const config::RgbaImage& icon) {
      return icon.width == image.width && icon.height == image.height;
    });
    if (!known) icons.push_back(image);
  }
  return icons;
}

// Returns an empty script when the shell bridge is switched off, so pages get no bridge.
std::string App::bridge_script() const { return context_.shell_bridge ? shell_bridge_script() : std::string(); }

}  // namespace ruri::shell
