#pragma once
// This process's standard error sent to another file while it lives. What was
// written before is drained to the old one first; nothing is drained at the
// switch back, which a caller does where the new file is sure to take it.

#include <unistd.h>

#include <chrono>

#include "common/diagnostics.h"

namespace ruri::testing_support {

class StandardErrorSwitch {
 public:
  explicit StandardErrorSwitch(int fd)
      : drained_before_(drain_stderr(std::chrono::seconds(10))), saved_(::dup(STDERR_FILENO)) {
    ::dup2(fd, STDERR_FILENO);
  }
  ~StandardErrorSwitch() { restore(); }
  StandardErrorSwitch(const StandardErrorSwitch&) = delete;
  StandardErrorSwitch& operator=(const StandardErrorSwitch&) = delete;

  // Standard error is the old one again, from the first call on.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  bool switched() const { return saved_ >= 0; }
  // Whether everything written before the switch reached the old standard error.
  bool drained_before() const { return drained_before_; }

 private:
  bool drained_before_;
  int saved_;
};

}  // namespace ruri::testing_support
