#include "shell/task_runtime.h"

namespace ruri::shell {

TaskRuntime::TaskRuntime(unsigned workers) {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { run_worker(); });
}

TaskRuntime::~TaskRuntime() {
  queue_.close();
  std::lock_guard<std::mutex> lock(workers_mutex_);
  for (std::thread& worker : workers_) worker.detach();  // a task may block for the life of the process
}

void TaskRuntime::spawn(std::function<void()> task) {
  if (idle_.load() <= 0) {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    workers_.emplace_back([this] { run_worker(); });
  }
  queue_.push(std::move(task));
}

void TaskRuntime::run_worker() {
  ++idle_;
  while (auto task = queue_.pop()) {
    --idle_;
    (*task)();
    ++idle_;
  }
  --idle_;
}

}  // namespace ruri::shell
