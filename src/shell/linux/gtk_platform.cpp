#include "shell/linux/gtk_platform.h"

#include <gtk/gtk.h>

#include <chrono>

#include "shell/linux/display_watch.h"
#include "shell/linux/glib_log.h"
#include "shell/linux/session_bus.h"
#include "shell/linux/webview_window.h"
#include "shell/session_end.h"

namespace ruri::shell {

std::shared_ptr<Platform> make_platform() { return std::make_shared<linux_gtk::GtkPlatform>(); }

namespace linux_gtk {

namespace {
constexpr auto kDrainSlice = std::chrono::milliseconds(5);
// How long the way out waits for the answers already given on the session bus.
constexpr auto kSessionBusFlushLimit = std::chrono::milliseconds(1000);
}  // namespace

Status GtkPlatform::initialize(const config::AppContext& context) {
  main_thread_ = std::this_thread::get_id();
  catch_session_end_signals();
  send_toolkit_messages_to_diagnostics();
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialize GTK: cannot open the display");
  watch_display_connection();
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  auto web_context = prepare_web_context(context);
  if (!web_context) return make_error(web_context.error());
  web_context_ = web_context.value();
  return {};
}

Result<std::shared_ptr<PlatformWindow>> GtkPlatform::create_window(const config::WindowSettings& settings,
                                                                   PageHost& host) {
  return create_webview_window(web_context_, settings, host.window_icons(), host);
}

int GtkPlatform::run_event_loop() {
  gtk_main();
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    ended_ = true;
    queue_.clear();
    code = exit_code_;
  }
  // The answer to the call that ended the loop (the tray host's click on Quit)
  // may still wait in the connection's queue, and the process ends without unwinding.
  (void)flush_session_bus(kSessionBusFlushLimit);
  return code;
}

void GtkPlatform::quit_event_loop(int code) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    exit_code_ = code;
  }
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool GtkPlatform::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool GtkPlatform::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(task));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPlatform::drain_queue, this, nullptr);
  }
  return true;
}

// Runs the queued tasks in the order they were posted, including those posted
// meanwhile, for one slice of time per turn of the loop: however much other
// threads queue, input, the bus and the web view get their turn between slices.
int GtkPlatform::drain_queue(void* self_pointer) {
  auto* self = static_cast<GtkPlatform*>(self_pointer);
  const auto slice_end = std::chrono::steady_clock::now() + kDrainSlice;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(self->queue_mutex_);
      if (self->queue_.empty()) {
        self->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    task();
    if (std::chrono::steady_clock::now() >= slice_end) return G_SOURCE_CONTINUE;
  }
}

}  // namespace linux_gtk

Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("failed to read /proc/self/exe: " + error.message());
  return path;
}

}  // namespace ruri::shell
