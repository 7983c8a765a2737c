#include "common/diagnostics.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/folders_at_end.h"

namespace ruri {

bool DiagnosticBuffer::offer(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (held_ + needed_locked(text.size()) > capacity_) {
      ++dropped_;
      return false;
    }
    keep_locked(text);
  }
  changed_.notify_all();
  return true;
}

void DiagnosticBuffer::put(std::string_view text) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ahead = kept_total_;
    ++waiting_puts_;
    changed_.wait(lock, [&] {
      return closed_ || has_room_locked(text.size(), capacity_ / 2) || written_total_ >= ahead;
    });
    --waiting_puts_;
    if (closed_) return;
    keep_locked(text);
  }
  changed_.notify_all();
}

bool DiagnosticBuffer::put_until(std::string_view text, std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return closed_ || has_room_locked(text.size(), capacity_); })) {
      ++dropped_;
      return false;
    }
    if (closed_) return false;
    keep_locked(text);
  }
  changed_.notify_all();
  return true;
}

void DiagnosticBuffer::expect_line() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) ++expected_;
}

void DiagnosticBuffer::expected_line_kept() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (expected_ > 0) --expected_;
  }
  changed_.notify_all();
}

void DiagnosticBuffer::keep_locked(std::string_view text) {
  // The count goes where the gap is, so that the lines around it stay in order.
  size_t weight = needed_locked(text.size());
  waiting_.push_back(Waiting{std::string(text), dropped_, weight});
  dropped_ = 0;
  held_ += weight;
  kept_total_ += weight;
}

std::string DiagnosticBuffer::dropped_notice(size_t count) {
  return "[zader-odor] dropped " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " of diagnostics while standard error was not draining\n";
}

size_t DiagnosticBuffer::needed_locked(size_t size) const {
  return dropped_ > 0 ? size + dropped_notice(dropped_).size() : size;
}

std::string DiagnosticBuffer::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !waiting_.empty() || (counts_pending_locked() && (!no_room_ || retry_)); });
  retry_ = false;
  std::string text;
  if (waiting_.empty()) {
    being_lines_ = refused_ + dropped_;
    text = dropped_notice(being_lines_);
    refused_ = dropped_ = 0;
    held_ += text.size();
    kept_total_ += text.size();
    being_written_ = text.size();
    return text;
  }
  Waiting& first = waiting_.front();
  // What the writer could not write went before everything that waits.
  size_t dropped = refused_ + first.dropped_before;
  refused_ = 0;
  text = dropped > 0 ? dropped_notice(dropped) + first.text : std::move(first.text);
  being_lines_ = dropped + 1;
  being_written_ = first.weight;
  waiting_.pop_front();
  return text;
}

void DiagnosticBuffer::finish_locked(bool written) {
  held_ -= being_written_;
  written_total_ += being_written_;
  being_written_ = 0;
  if (!written) refused_ += being_lines_;
  being_lines_ = 0;
  no_room_ = !written;
}

void DiagnosticBuffer::written() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finish_locked(true);
  }
  changed_.notify_all();
}

void DiagnosticBuffer::not_written() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finish_locked(false);
  }
  changed_.notify_all();
}

void DiagnosticBuffer::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    waiting_.clear();
    held_ = 0;
    being_written_ = 0;
    being_lines_ = 0;
    dropped_ = 0;
    refused_ = 0;
    expected_ = 0;
  }
  changed_.notify_all();
}

bool DiagnosticBuffer::drain_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (no_room_ && counts_pending_locked() && !retry_) {
    // Room may have come back since: the count of what was lost gets one more try.
    retry_ = true;
    changed_.notify_all();
  }
  changed_.wait_until(lock, deadline, [&] {
    return closed_ || drained_locked() ||
           (held_ == 0 && expected_ == 0 && no_room_ && !retry_);
  });
  return !closed_ && drained_locked();
}

size_t DiagnosticBuffer::bytes_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

size_t DiagnosticBuffer::waiting_puts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_puts_;
}

namespace {

bool no_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// A file system that fills up takes part of a text and then fails. Taking the
// room for all of it first, where the file system can, refuses the text whole
// instead. Whether the room is there, as far as can be known.
bool reserve_room(int fd, size_t size) {
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return true;
  int flags = ::fcntl(fd, F_GETFL);
  off_t at = flags >= 0 && (flags & O_APPEND) ? file.st_size : ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return true;
  // Beyond the end of the file, without moving it: the write that follows fills it.
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(size)) == 0 || !no_room(errno);
}

// Whether a write that failed with `error` means that `fd` takes nothing ever again.
bool is_gone(int fd, int error) {
  if (error == EPIPE || error == EBADF) return true;
  // A terminal that hung up; on a disk, an I/O error may pass.
  struct stat file {};
  return error == EIO && ::fstat(fd, &file) == 0 && S_ISCHR(file.st_mode);
}

}  // namespace

WriteResult write_whole(int fd, std::string_view text) {
  if (!reserve_room(fd, text.size())) return WriteResult::refused;
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written > 0) {
      data += written;
      left -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A reader that pauses: wait for it, then go on where the text stopped.
      pollfd ready{fd, POLLOUT, 0};
      while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    if (written < 0 && is_gone(fd, errno)) return WriteResult::gone;
    return left < text.size() ? WriteResult::cut : WriteResult::refused;
  }
  return WriteResult::written;
}

namespace {

class StderrWriter {
 public:
  StderrWriter() {
    try {
      std::thread([this] {
        // A reader that closed makes a write fail with EPIPE; it must not end the process.
        sigset_t broken_pipe;
        sigemptyset(&broken_pipe);
        sigaddset(&broken_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
        write_forever();
      }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      running_ = false;  // then each caller writes for itself, as a last resort
    }
  }

  void write(std::string_view text) {
    if (running_) {
      buffer_.offer(text);
    } else {
      write_directly(text);
    }
  }

  void write_waiting(std::string_view text) {
    if (running_) {
      buffer_.put(text);
    } else {
      write_directly(text);
    }
  }

  bool drain_until(std::chrono::steady_clock::time_point deadline) {
    return !running_ || buffer_.drain_until(deadline);
  }

  void keep_until(std::string_view text, std::chrono::steady_clock::time_point deadline) {
    if (!running_) {
      write_directly(text);
      return;
    }
    if (!text.empty()) buffer_.put_until(text, deadline);
  }

  void expect_line() {
    if (running_) buffer_.expect_line();
  }
  void expected_line_kept() {
    if (running_) buffer_.expected_line_kept();
  }
  size_t waiting() const { return running_ ? buffer_.waiting_puts() : 0; }

 private:
  void write_forever() {
    bool cut = false;  // the file ends inside a text: what comes next starts a line of its own
    while (true) {
      std::string text = buffer_.next();
      if (cut) text.insert(text.begin(), '\n');
      WriteResult result = write_whole(STDERR_FILENO, text);
      if (result == WriteResult::gone) {
        // Nobody will ever read what waits; nothing should wait for it either.
        buffer_.close();
        return;
      }
      // A full file system: what did not fit is counted, and writing goes on
      // with the next text, once there is room.
      cut = result == WriteResult::cut || (cut && result == WriteResult::refused);
      if (result == WriteResult::written) {
        buffer_.written();
      } else {
        buffer_.not_written();
      }
    }
  }

  void write_directly(std::string_view text) {
    std::lock_guard<std::mutex> lock(direct_mutex_);
    (void)write_whole(STDERR_FILENO, text);
  }

  DiagnosticBuffer buffer_{kDiagnosticBufferBytes};
  bool running_ = false;
  std::mutex direct_mutex_;
};

// Standard error belongs to the whole process, so its writer does too. Never
// destroyed: its thread runs until the process ends.
StderrWriter& stderr_writer() {
  static StderrWriter* writer = new StderrWriter();
  return *writer;
}

}  // namespace

void write_stderr(std::string_view text) { stderr_writer().write(text); }

void write_stderr_waiting(std::string_view text) { stderr_writer().write_waiting(text); }

void ExpectedLine::expect() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (expected_ || written_) return;
  expected_ = true;
  stderr_writer().expect_line();
}

void ExpectedLine::write(std::string_view text) {
  // Kept before it stops being expected, so that no drain finds neither.
  stderr_writer().write_waiting(text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (written_) return;
  written_ = true;
  if (expected_) stderr_writer().expected_line_kept();
}

bool drain_stderr(std::chrono::milliseconds limit) {
  return stderr_writer().drain_until(std::chrono::steady_clock::now() + limit);
}

size_t stderr_writers_waiting() { return stderr_writer().waiting(); }

void end_process(int code) { end_process_with({}, code); }

void end_process_with(std::string_view last_line, int code, const std::function<void()>& ending) {
  remove_folders_at_end();
  auto deadline = std::chrono::steady_clock::now() + kDiagnosticDrainLimit;
  std::fflush(nullptr);
  stderr_writer().keep_until(last_line, deadline);
  if (ending) ending();
  (void)stderr_writer().drain_until(deadline);
  ::_exit(code);
}

}  // namespace ruri
