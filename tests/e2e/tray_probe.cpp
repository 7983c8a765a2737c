// A small program around the tray: a shell on a plain GLib main loop (no display
// needed) with one stand-in window "main" that records what is asked of it.
//
//   tray_probe service   the tray service with recording handlers
//   tray_probe app       the program's own tray (build_tray and its handlers)
//   tray_probe app-noicon  the same without a default window icon
//   tray_probe service-busy-pool  "service" with GLib's worker threads kept busy
//                         for a while, so that bus look-ups made through them end late
//
// Writes one JSON object per line to standard output: {"ready": ..., "icon": hex RGBA}
// once the icon is built, {"error": ...} when it cannot be, and what happens
// ({"icon_event": ...}, {"menu_event": ...}, {"window": ...}). Reads commands from
// standard input on a thread of its own, so that they act off the main thread:
//   set_text <item id> <text>        (service)
//   labels <open text>\t<quit text>  (app)

#include <gio/gio.h>
#include <glib.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/tray.h"
#include "config/app_context.h"
#include "shell/app.h"
#include "shell/platform.h"
#include "shell/tray.h"
#include "support/recording_window.h"

namespace {

using namespace ruri;

std::mutex output_mutex;

void say(const nlohmann::json& line) {
  std::lock_guard<std::mutex> lock(output_mutex);
  std::cout << line.dump() << std::endl;
}

class LoopPlatform : public shell::Platform {
 public:
  LoopPlatform() : main_thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}
  Status initialize(const config::AppContext&) override { return {}; }
  Result<std::shared_ptr<shell::PlatformWindow>> create_window(const config::WindowSettings& settings,
                                                               shell::PageHost&) override {
    return std::shared_ptr<shell::PlatformWindow>(
        std::make_shared<testing_support::RecordingWindow>(settings.label, [](const std::string& label, const char* request) {
          say({{"window", label}, {"request", request}});
          return Status{};
        }));
  }
  int run_event_loop() override {
    g_main_loop_run(loop_);
    return exit_code_;
  }
  void quit_event_loop(int code) override {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool post(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](void* data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](void* data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

 private:
  std::thread::id main_thread_;
  GMainLoop* loop_;
  int exit_code_ = 0;
};

// Pixels that tell every channel and both ends of the byte order apart.
config::RgbaImage pattern_icon() {
  config::RgbaImage image;
  image.width = 32;
  image.height = 32;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      image.rgba.push_back(static_cast<uint8_t>(x * 8));
      image.rgba.push_back(static_cast<uint8_t>(y * 8));
      image.rgba.push_back(static_cast<uint8_t>(255 - x * 4 - y * 3));
      image.rgba.push_back(static_cast<uint8_t>(16 + (x + y) * 3));
    }
  }
  return image;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

const char* name_of(shell::TrayIconEventKind kind) {
  switch (kind) {
    case shell::TrayIconEventKind::Click: return "click";
    case shell::TrayIconEventKind::DoubleClick: return "double_click";
    case shell::TrayIconEventKind::Enter: return "enter";
    case shell::TrayIconEventKind::Move: return "move";
    case shell::TrayIconEventKind::Leave: return "leave";
  }
  return "?";
}
const char* name_of(shell::MouseButton button) {
  switch (button) {
    case shell::MouseButton::Left: return "left";
    case shell::MouseButton::Right: return "right";
    case shell::MouseButton::Middle: return "middle";
  }
  return "?";
}

Status build_service_tray(shell::AppHandle app, std::shared_ptr<std::vector<std::shared_ptr<shell::MenuItem>>> items) {
  auto open = shell::MenuItem::create(app, "open", "Open Rorav Ruri", true);
  auto quit = shell::MenuItem::create(app, "quit", "Quit", true);
  if (!open || !quit) return make_error(open ? quit.error() : open.error());
  auto menu = shell::Menu::create(app, {open.value(), quit.value()});
  if (!menu) return make_error(menu.error());
  *items = {open.value(), quit.value()};
  auto tray = shell::TrayIconBuilder()
                  .icon(pattern_icon())
                  .tooltip("Rorav Ruri")
                  .menu(menu.value())
                  .show_menu_on_left_click(false)
                  .on_menu_event([](shell::AppHandle app, const shell::MenuEvent& event) {
                    say({{"menu_event", event.id}, {"on_main_thread", app.main_thread().is_main_thread()}});
                  })
                  .on_tray_icon_event([](shell::TrayIcon& icon, const shell::TrayIconEvent& event) {
                    say({{"icon_event", name_of(event.kind)},
                         {"button", name_of(event.button)},
                         {"state", event.button_state == shell::MouseButtonState::Down ? "down" : "up"},
                         {"on_main_thread", icon.app().main_thread().is_main_thread()}});
                  })
                  .build(app);
  if (!tray) return make_error(tray.error());
  return {};
}

void read_commands(shell::AppHandle app, std::shared_ptr<std::vector<std::shared_ptr<shell::MenuItem>>> items) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string command = line.substr(0, line.find(' '));
    std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "set_text") {
      std::string id = rest.substr(0, rest.find(' '));
      std::string text = rest.size() > id.size() ? rest.substr(id.size() + 1) : "";
      for (auto& item : *items) {
        if (item->id() != id) continue;
        Status set = item->set_text(text);
        say({{"set_text", id}, {"ok", set.ok()}, {"text", item->text()}});
      }
    } else if (command == "labels") {
      auto tab = rest.find('\t');
      auto labels = app.state<app::TrayLabels>();
      app::set_tray_labels(*labels, rest.substr(0, tab), tab == std::string::npos ? "" : rest.substr(tab + 1));
      say({{"labels_set", true}});
    }
  }
}

// Fills GLib's shared task thread pool with tasks that sleep, so that work
// queued there behind them (an asynchronous bus look-up) waits.
void keep_task_pool_busy() {
  constexpr int kTasks = 16;
  for (int i = 0; i < kTasks; ++i) {
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_run_in_thread(task, [](GTask* task, void*, void*, GCancellable*) {
      g_usleep(1500 * 1000);
      g_task_return_boolean(task, TRUE);
    });
    g_object_unref(task);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "service";
  config::AppContext context;
  context.product_name = "Rorav Ruri";
  context.identifier = "io.rorav.ruri.app";
  context.windows.push_back(config::WindowSettings{});
  if (mode != "app-noicon") context.default_window_icon = pattern_icon();
  std::string icon_hex = context.default_window_icon ? hex(context.default_window_icon->rgba) : "";

  auto platform = std::make_shared<LoopPlatform>();
  auto app = std::make_shared<shell::App>(std::move(context), platform, std::vector<std::string>{},
                                          std::vector<std::unique_ptr<shell::Plugin>>{}, nullptr,
                                          std::vector<shell::WindowEventHandler>{});
  auto items = std::make_shared<std::vector<std::shared_ptr<shell::MenuItem>>>();
  if (mode == "service-busy-pool") {
    keep_task_pool_busy();
    mode = "service";
  }
  platform->post([app, mode, items, icon_hex] {
    Status windows = app->create_windows();
    if (!windows) {
      say({{"error", windows.error()}});
      std::exit(3);
    }
    Status built = mode == "service" ? build_service_tray(app->handle(), items) : app::build_tray(app->handle());
    if (!built) {
      say({{"error", built.error()}});
      std::exit(3);
    }
    say({{"ready", mode}, {"icon", icon_hex}});
    std::thread(read_commands, app->handle(), items).detach();
  });
  return platform->run_event_loop();
}
