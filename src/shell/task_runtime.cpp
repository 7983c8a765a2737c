#include "shell/task_runtime.h"

#include "common/fatal.h"

namespace ruri::shell {

TaskRuntime::TaskRuntime(unsigned workers) {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  shared_->idle = static_cast<int>(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back(run_worker, shared_);
}

TaskRuntime::~TaskRuntime() {
  shared_->queue.close();
  std::lock_guard<std::mutex> lock(workers_mutex_);
  for (std::thread& worker : workers_) worker.detach();  // a task may block for the life of the process
}

void TaskRuntime::spawn(std::function<void()> task) {
  // Promise the task to a waiting worker, or start one for it: a task never
  // waits behind one that blocks.
  int idle = shared_->idle.load();
  while (idle > 0 && !shared_->idle.compare_exchange_weak(idle, idle - 1)) {
  }
  if (idle <= 0) {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    workers_.emplace_back(run_worker, shared_);
  }
  shared_->queue.push(std::move(task));
}

void TaskRuntime::run_worker(std::shared_ptr<Shared> shared) {
  while (auto task = shared->queue.pop()) {
    (void)run_thread_top(*task);
    ++shared->idle;
  }
}

}  // namespace ruri::shell
