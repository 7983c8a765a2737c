#pragma once
// Runs a rescue if the test has not called done() within half a minute, so that
// a test of a wait that must not happen fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ruri::testing_support {

class Rescue {
 public:
  explicit Rescue(std::function<void()> rescue)
      : thread_([this, rescue = std::move(rescue)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; })) {
            rescued_ = true;
            lock.unlock();
            rescue();
          }
        }) {}
  ~Rescue() {
    done();
    thread_.join();
  }

  void done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }
  bool rescued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rescued_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

}  // namespace ruri::testing_support
