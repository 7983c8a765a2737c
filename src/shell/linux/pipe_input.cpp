/*
 * Implements PipeInput. write() first offers bytes straight to the non-blocking pipe and queues
 * only what it refuses. The detached writer thread then drains the queue and waits for the pipe in
 * poll without the lock. The eventfd and the two condition variables wake that thread and any
 * waiter on abandon, stop_writing or finish. The thread's own shared_ptr keeps the object alive
 * until run() returns, and only run() closes the pipe.
 */
#include "shell/linux/pipe_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace ruri::shell {

namespace {

std::string os_error_text(int error) { return std::strerror(error); }

}  // namespace

Result<std::shared_ptr<PipeInput>> PipeInput::start(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return make_error("failed to set up the child's standard input: " + os_error_text(errno));
  }
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return make_error("failed to set up the child's standard input: " + os_error_text(errno));
  // The constructor is private, hence new rather than make_shared.
  std::shared_ptr<PipeInput> input(new PipeInput(fd, wake_fd));
  try {
    // The lambda's copy of `input` keeps the object alive for as long as run() goes on, even after
    // every caller's pointer is gone.
    std::thread([input] { input->run(); }).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to start a thread for the child: ") + e.what());
  }
  return input;
}

PipeInput::~PipeInput() { ::close(wake_fd_); }

Status PipeInput::write(std::string_view bytes, WriteFailed failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped()) return make_error(os_error_text(EPIPE));
  // Bytes go straight to the pipe only when nothing is queued, so they can never overtake queued
  // ones.
  if (queue_.empty()) {
    // Nothing waits: the pipe takes what it can now, without waiting.
    while (!bytes.empty()) {
      ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) break;
      return make_error(written == 0 ? "failed to write whole buffer" : os_error_text(errno));
    }
    if (bytes.empty()) return {};
  } else if (queued_weight_ >= kInputQueueCapacity) {
    return make_error(os_error_text(EAGAIN));
  }
  // What is queued is only the part the pipe refused, stored with `sent` at 0. For example, 10
  // refused bytes weigh 10 + kWriteWeight, so many small writes fill the queue too.
  size_t weight = bytes.size() + kWriteWeight;
  queue_.push_back(Pending{std::string(bytes), 0, weight, std::move(failed)});
  queued_weight_ += weight;
  work_.notify_one();
  return {};
}

bool PipeInput::has_room() {
  std::lock_guard<std::mutex> lock(mutex_);
  return room_or_closed();
}

void PipeInput::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] { return room_or_closed(); });
}

void PipeInput::abandon() { raise_and_wake(abandoned_); }

void PipeInput::stop_writing() { raise_and_wake(stopped_); }

void PipeInput::raise_and_wake(bool& flag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flag = true;
  }
  // A writer waiting for the pipe to take more, or for work, must see it now.
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  work_.notify_all();
  room_.notify_all();
}

void PipeInput::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // finishing_ makes stopped() true but does not end the writer loop while bytes remain; the
    // loop breaks only once the queue is empty, and the final wait then returns at once.
    finishing_ = true;
  }
  work_.notify_all();
  room_.notify_all();
}

void PipeInput::pop_front() {
  // Must run with the lock held. Notifying room_ lets wait() and has_room() see the freed space.
  queued_weight_ -= queue_.front().weight;
  queue_.pop_front();
  room_.notify_all();
}

void PipeInput::wait_until_writable() {
  pollfd watched[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
  // Retries only on EINTR. Readiness, error or hangup on the pipe, or a wake on the eventfd, all
  // return, and run() learns which by writing again. The eventfd is never read, so once raised
  // every later poll returns at once.
  while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
  }
}

// The writer thread. Only it writes while anything is queued; it writes under
// the lock, which a non-blocking write never holds for long, and waits for the
// pipe without it.
void PipeInput::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return stopped() || !queue_.empty(); });
    // abandon() and stop_writing() end the loop at once and drop what waits; finish() ends it only
    // when the queue is empty.
    if (abandoned_ || stopped_ || queue_.empty()) break;
    Pending& front = queue_.front();
    ssize_t written = ::write(fd_, front.bytes.data() + front.sent, front.bytes.size() - front.sent);
    if (written > 0) {
      front.sent += static_cast<size_t>(written);
      if (front.sent == front.bytes.size()) pop_front();
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      // The lock is released during poll so that callers are not held up; they only queue
      // meanwhile, because the queue is not empty.
      lock.unlock();
      wait_until_writable();
      lock.lock();
      continue;
    }
    std::string error = written == 0 ? "failed to write whole buffer" : os_error_text(errno);
    // The callback is taken out before the pop and called without the lock, so it may call write()
    // without deadlocking.
    WriteFailed failed = std::move(front.failed);
    pop_front();
    lock.unlock();
    try {
      if (failed) failed(error);
    } catch (...) {
      // A report that cannot be made is lost; the writing goes on.
    }
    lock.lock();
  }
  // Whatever remains is dropped unreported. Waiters on room_ wake and see stopped().
  queue_.clear();
  queued_weight_ = 0;
  room_.notify_all();
  // After stop_writing() the pipe stays open here until abandon() or finish(); it is then closed
  // outside the lock.
  work_.wait(lock, [&] { return abandoned_ || finishing_; });
  lock.unlock();
  ::close(fd_);
}

}  // namespace ruri::shell
