#pragma once
// Sends this process's standard error to a file while it lives. Diagnostics are
// written by a thread of their own: each switch waits for them to be written.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/diagnostics.h"
#include "support/standard_error_switch.h"

namespace ruri::testing_support {

class CapturedStderr {
 public:
  CapturedStderr() : file_(unnamed_file()), switched_(file_) {}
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
  static int unnamed_file() {
    char name[] = "/tmp/ruri-stderr-XXXXXX";
    int file = ::mkstemp(name);
    ::unlink(name);
    return file;
  }
  void restore() {
    if (!switched_.switched()) return;
    drain_stderr(kDrainLimit);
    switched_.restore();
  }
  static constexpr std::chrono::seconds kDrainLimit{10};
  int file_;
  StandardErrorSwitch switched_;
};

}  // namespace ruri::testing_support
