#pragma once
// Threads with a chosen name and stack size.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace ruri::shell {

class JoinableThread {
 public:
  virtual ~JoinableThread() = default;
  virtual void join() = 0;
};

// Starts `body` on a new thread named `name` with a stack of `stack_size` bytes;
// fails with the system's description when the thread cannot be created.
Result<std::unique_ptr<JoinableThread>> spawn_thread(const std::string& name, size_t stack_size,
                                                     std::function<void()> body);

}  // namespace ruri::shell
