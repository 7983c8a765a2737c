#pragma once
// The write end of a child's standard-input pipe, which never makes a writer
// wait for the child: what the pipe does not take at once waits in a bounded
// queue that one writer thread empties as the child reads.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/child_process.h"

namespace ruri::shell {

class PipeInput : public InputRoom {
 public:
  // Takes over `fd` (made non-blocking here) and starts the writer thread. On
  // failure `fd` is left open for the caller.
  static Result<std::shared_ptr<PipeInput>> start(int fd);
  ~PipeInput() override;

  // See Child::write.
  Status write(std::string_view bytes, WriteFailed failed);
  bool has_room() override;
  void wait() override;
  // Drops what waits; the writer thread closes the pipe and ends at once.
  void abandon();
  // Drops what waits and refuses what comes, but the pipe stays open, and the
  // child sees no end of its input, until abandon() or finish().
  void stop_writing();
  // The writer thread writes what waits, then closes the pipe and ends.
  void finish();

 private:
  PipeInput(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  struct Pending {
    std::string bytes;
    size_t sent = 0;
    size_t weight = 0;
    WriteFailed failed;
  };

  void run();
  // Waits until the pipe takes bytes again, fails, or abandon() is called.
  void wait_until_writable();
  void pop_front();
  // Sets `flag` under the lock and wakes the writer thread and every waiter.
  void raise_and_wake(bool& flag);
  bool stopped() const { return abandoned_ || finishing_ || stopped_; }
  bool room_or_closed() const { return stopped() || queued_weight_ < kInputQueueCapacity; }

  const int fd_;
  const int wake_fd_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Pending> queue_;
  size_t queued_weight_ = 0;
  bool abandoned_ = false;
  bool finishing_ = false;
  bool stopped_ = false;
};

}  // namespace ruri::shell
