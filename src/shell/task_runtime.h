#pragma once
// The program's asynchronous task runtime: worker threads fed by one FIFO queue.

#include <atomic>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/blocking_queue.h"

namespace ruri::shell {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned workers = 2);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a worker; nobody waits for it. A task may block for as long
  // as it likes: when every worker is busy another one is started. A fatal error
  // in a task ends that task; its worker goes on with the next.
  void spawn(std::function<void()> task);

  // Runs `work` on a worker and waits for its result on the calling thread; what
  // `work` throws, a fatal error included, is thrown again on the calling thread.
  template <class Work>
  auto block_on(Work work) -> decltype(work()) {
    using Value = decltype(work());
    auto promise = std::make_shared<std::promise<Value>>();
    std::future<Value> future = promise->get_future();
    spawn([promise, work = std::move(work)]() mutable {
      try {
        if constexpr (std::is_void_v<Value>) {
          work();
          promise->set_value();
        } else {
          promise->set_value(work());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future.get();
  }

 private:
  // Detached workers may outlive the runtime, so they share what they use with it.
  struct Shared {
    BlockingQueue<std::function<void()>> queue;
    // Workers waiting for a task that no queued task is promised to yet.
    std::atomic<int> idle{0};
  };
  static void run_worker(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace ruri::shell
