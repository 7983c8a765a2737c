/*
 * Test double for the Platform interface with no desktop. create_window hands out FakeWindows that
 * keep, in order, every script passed to evaluate_script, and lists them in windows for the test
 * to read. post only queues a task under the mutex; nothing runs until the test calls run_posted.
 * is_main_thread compares against the thread that constructed the FakePlatform.
 */
#pragma once
// A platform without a desktop: windows record the scripts run in them, and
// tasks posted to the "main loop" wait until the test runs them.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform.h"

namespace ruri::shell::fake {

class FakeWindow : public PlatformWindow {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override { return {}; }
  Status unminimize() override { return {}; }
  Status set_focus() override { return {}; }
  Status hide() override { return {}; }
  bool is_visible() const override { return false; }
  Status evaluate_script(const std::string& script) override {
    scripts.push_back(script);
    return {};
  }

  std::vector<std::string> scripts;

 private:
  std::string label_;
};

class FakePlatform : public Platform {
 public:
  Status initialize(const config::AppContext&) override { return {}; }
  Result<std::shared_ptr<PlatformWindow>> create_window(const config::WindowSettings& settings, PageHost&) override {
    auto window = std::make_shared<FakeWindow>(settings.label);
    windows.push_back(window);
    return std::shared_ptr<PlatformWindow>(window);
  }
  int run_event_loop() override { return 0; }
  void quit_event_loop(int) override {}
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  bool post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    return true;
  }
  // Runs what other threads queued, in order.
  void run_posted() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock is released before the task runs, so a task may post more; those run in the
        // same call, since the queue is checked again.
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::vector<std::shared_ptr<FakeWindow>> windows;

 private:
  // Captured at construction, so the object must be built on the thread the test treats as main.
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace ruri::shell::fake
