#pragma once
// The main thread's event loop as the rest of the shell sees it.

#include <functional>

namespace ruri::shell {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_main_thread() const = 0;
  // Queues `task` to the event loop, in order; false once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Carries `task` out now on the main thread, or queues it from another thread.
  bool run_or_post(std::function<void()> task) {
    if (is_main_thread()) {
      task();
      return true;
    }
    return post(std::move(task));
  }
};

}  // namespace ruri::shell
