#pragma once
// Sends this process's standard error to a file while it lives. Diagnostics are
// written by a thread of their own: each switch waits for them to be written.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/diagnostics.h"

namespace ruri::testing_support {

class CapturedStderr {
 public:
  CapturedStderr() {
    char name[] = "/tmp/ruri-stderr-XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    drain_stderr(kDrainLimit);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
  }
  ~CapturedStderr() {
    restore();
    ::close(file_);
  }

  // What was written so far; capturing ends.
  std::string text() {
    restore();
    std::string content;
    char block[4096];
    ssize_t got;
    ::lseek(file_, 0, SEEK_SET);
    while ((got = ::read(file_, block, sizeof block)) > 0) content.append(block, static_cast<size_t>(got));
    return content;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    drain_stderr(kDrainLimit);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  static constexpr std::chrono::seconds kDrainLimit{10};
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace ruri::testing_support
