#pragma once
// A running shell without a desktop: the real configuration, a main loop that the
// test drains by hand on its own thread, and windows that record what is asked of
// them. Native listeners see every event the shell sends.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "shell/app.h"
#include "support/recording_window.h"

namespace ruri::testing_support {

class ManualPlatform : public shell::Platform {
 public:
  ManualPlatform() : main_thread_(std::this_thread::get_id()) {}

  Status initialize(const config::AppContext&) override { return {}; }
  Result<std::shared_ptr<shell::PlatformWindow>> create_window(const config::WindowSettings& settings,
                                                               shell::PageHost&) override {
    return std::shared_ptr<shell::PlatformWindow>(std::make_shared<RecordingWindow>(
        settings.label, [this](const std::string& label, const char* request) {
          record(label + " " + request);
          return Status{};
        }));
  }
  int run_event_loop() override { return 0; }
  void quit_event_loop(int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_codes_.push_back(code);
  }
  bool is_main_thread() const override { return every_thread_is_main_ || std::this_thread::get_id() == main_thread_; }
  // Window requests from any thread are then carried out at once, so their order
  // against events shows in the log.
  void treat_every_thread_as_main() { every_thread_is_main_ = true; }
  bool post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(task));
    return true;
  }

  // Runs what other threads queued, in order, on the calling (main) thread.
  void drain() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_.empty()) return;
        task = std::move(queued_.front());
        queued_.pop_front();
      }
      task();
    }
  }

  void record(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(entry));
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::vector<int> exit_codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exit_codes_;
  }

 private:
  std::thread::id main_thread_;
  std::atomic<bool> every_thread_is_main_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> queued_;
  std::vector<std::string> log_;
  std::vector<int> exit_codes_;
};

struct TestApp {
  std::shared_ptr<ManualPlatform> platform = std::make_shared<ManualPlatform>();
  std::shared_ptr<shell::App> app;

  explicit TestApp(shell::CommandHandler handler = {}, std::vector<std::unique_ptr<shell::Plugin>> plugins = {}) {
    app = std::make_shared<shell::App>(config::build_app_context(config::embedded_asset_table()), platform,
                                       std::vector<std::string>{"zader-odor-desktop"}, std::move(plugins),
                                       std::move(handler), std::vector<shell::WindowEventHandler>{});
    (void)app->create_windows();
    // Every event lands in the same log as the window requests, so their order shows.
    app->listen("snapshot", [platform = platform](const std::string& payload) { platform->record("snapshot " + payload); });
  }

  shell::AppHandle handle() { return app->handle(); }
};

}  // namespace ruri::testing_support
