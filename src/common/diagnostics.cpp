#include "common/diagnostics.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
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
    changed_.wait(lock, [&] {
      return closed_ || has_room_locked(text.size(), capacity_ / 2) || written_total_ >= ahead;
    });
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

void DiagnosticBuffer::keep_locked(std::string_view text) {
  // The count goes where the gap is, so that the lines around it stay in order.
  if (dropped_ > 0) {
    std::string notice = dropped_notice_locked();
    held_ += notice.size();
    kept_total_ += notice.size();
    waiting_.push_back(std::move(notice));
  }
  held_ += text.size();
  kept_total_ += text.size();
  waiting_.emplace_back(text);
}

std::string DiagnosticBuffer::dropped_notice(size_t count) {
  return "[zader-odor] dropped " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " of diagnostics while standard error was not draining\n";
}

size_t DiagnosticBuffer::needed_locked(size_t size) const {
  return dropped_ > 0 ? size + dropped_notice(dropped_).size() : size;
}

std::string DiagnosticBuffer::dropped_notice_locked() {
  std::string notice = dropped_notice(dropped_);
  dropped_ = 0;
  return notice;
}

std::string DiagnosticBuffer::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !waiting_.empty() || dropped_ > 0; });
  std::string text;
  if (waiting_.empty()) {
    text = dropped_notice_locked();
    held_ += text.size();
    kept_total_ += text.size();
  } else {
    text = std::move(waiting_.front());
    waiting_.pop_front();
  }
  being_written_ = text.size();
  return text;
}

void DiagnosticBuffer::written() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= being_written_;
    written_total_ += being_written_;
    being_written_ = 0;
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
    dropped_ = 0;
  }
  changed_.notify_all();
}

bool DiagnosticBuffer::drain_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return closed_ || (held_ == 0 && dropped_ == 0); });
  return !closed_ && held_ == 0 && dropped_ == 0;
}

size_t DiagnosticBuffer::bytes_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool write_whole(int fd, std::string_view text) {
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
    return false;
  }
  return true;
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

  void write_and_drain_until(std::string_view text, std::chrono::steady_clock::time_point deadline) {
    if (!running_) {
      write_directly(text);
      return;
    }
    if (!text.empty()) buffer_.put_until(text, deadline);
    buffer_.drain_until(deadline);
  }

 private:
  void write_forever() {
    while (true) {
      std::string text = buffer_.next();
      if (!write_whole(STDERR_FILENO, text)) {
        // Nobody will ever read what waits; nothing should wait for it either.
        buffer_.close();
        return;
      }
      buffer_.written();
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

bool drain_stderr(std::chrono::milliseconds limit) {
  return stderr_writer().drain_until(std::chrono::steady_clock::now() + limit);
}

void end_process(int code) { end_process_with({}, code); }

void end_process_with(std::string_view last_line, int code) {
  remove_folders_at_end();
  auto deadline = std::chrono::steady_clock::now() + kDiagnosticDrainLimit;
  std::fflush(nullptr);
  stderr_writer().write_and_drain_until(last_line, deadline);
  ::_exit(code);
}

}  // namespace ruri
