/*
 * Starts named POSIX threads with a chosen stack size and wraps each in a JoinableThread.
 * spawn_thread passes the name and body on the heap to run, which names the thread and runs the
 * body through run_thread_top. PosixThread then either joins the thread or detaches it.
 */
#include "shell/thread.h"

#include <pthread.h>

#include <cstring>

#include "common/fatal.h"

namespace ruri::shell {
namespace {

class PosixThread : public JoinableThread {
 public:
  explicit PosixThread(pthread_t thread) : thread_(thread) {}
  ~PosixThread() override {
    // A thread that was never joined is detached so its resources are reclaimed when it exits.
    if (!joined_) pthread_detach(thread_);
  }
  void join() override {
    if (joined_) return;
    pthread_join(thread_, nullptr);
    joined_ = true;
  }

 private:
  pthread_t thread_;
  bool joined_ = false;
};

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  // Linux thread names hold at most 15 characters plus the terminating NUL, so longer names are
  // cut.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  (void)run_thread_top(start->body);  // a fatal error ends this thread only
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<JoinableThread>> spawn_thread(const std::string& name, size_t stack_size,
                                                     std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int set = pthread_attr_setstacksize(&attributes, stack_size);
  if (set != 0) {
    pthread_attr_destroy(&attributes);
    return make_error(std::strerror(set));
  }
  // Owned by run once pthread_create succeeds; deleted here only if creation fails.
  auto* start = new Start{name, std::move(body)};
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, run, start);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete start;
    return make_error(std::string(std::strerror(created)) + " (os error " + std::to_string(created) + ")");
  }
  return std::unique_ptr<JoinableThread>(std::make_unique<PosixThread>(thread));
}

}  // namespace ruri::shell
