/*
 * Declares the GTK platform, whose post lets any thread queue tasks that the GTK main loop then
 * runs in an idle callback. A mutex guards the queue and the end-of-loop state.
 */
#pragma once
// The GTK main loop and windows with a WebKitWebView.

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/platform.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace ruri::shell::linux_gtk {

class GtkPlatform : public Platform {
 public:
  Status initialize(const config::AppContext& context) override;
  Result<std::shared_ptr<PlatformWindow>> create_window(const config::WindowSettings& settings,
                                                        PageHost& host) override;
  int run_event_loop() override;
  void quit_event_loop(int code) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> task) override;

 private:
  // A GLib idle callback; it returns G_SOURCE_CONTINUE or G_SOURCE_REMOVE as an int.
  static int drain_queue(void* self);

  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  // Guards queue_, drain_scheduled_, ended_ and exit_code_.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  // True while an idle source is pending, so that post adds at most one at a time.
  bool drain_scheduled_ = false;
  // Set once the loop has ended; from then on post refuses tasks.
  bool ended_ = false;
  int exit_code_ = 0;
};

}  // namespace ruri::shell::linux_gtk
