#pragma once
// A value behind a mutex that breaks for good when a holder ends abnormally
// (an exception leaves the critical section). Every later attempt to take a
// broken lock is fatal for the taker: the value may be half edited.

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace ruri {

[[noreturn]] void fatal_broken_lock(const char* what);

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `action` with the value while holding the lock and returns its result.
  template <class Action>
  decltype(auto) with_lock(Action&& action, const char* what = "lock") {
    std::unique_lock<std::mutex> lock(mutex_);
    if (broken_) fatal_broken_lock(what);
    Breaker breaker{broken_, std::uncaught_exceptions()};
    return std::forward<Action>(action)(value_);
  }

  bool broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }

 private:
  struct Breaker {
    bool& broken;
    int exceptions_at_entry;
    ~Breaker() {
      if (std::uncaught_exceptions() > exceptions_at_entry) broken = true;
    }
  };

  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

}  // namespace ruri
