#include "common/diagnostics.h"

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
    changed_.wait(lock, [&] { return has_room_locked(text.size(), capacity_ / 2); });
    keep_locked(text);
  }
  changed_.notify_all();
}

bool DiagnosticBuffer::put_until(std::string_view text, std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return has_room_locked(text.size(), capacity_); })) {
      ++dropped_;
      return false;
    }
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
    waiting_.push_back(std::move(notice));
  }
  held_ += text.size();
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
    being_written_ = 0;
  }
  changed_.notify_all();
}

bool DiagnosticBuffer::drain_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return held_ == 0 && dropped_ == 0; });
}

size_t DiagnosticBuffer::bytes_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

namespace {

void write_all_to_stderr(std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nobody depends on a diagnostic arriving
    data += written;
    left -= static_cast<size_t>(written);
  }
}

class StderrWriter {
 public:
  StderrWriter() {
    try {
      std::thread([this] { write_forever(); }).detach();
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
      write_all_to_stderr(text);
      buffer_.written();
    }
  }

  void write_directly(std::string_view text) {
    std::lock_guard<std::mutex> lock(direct_mutex_);
    write_all_to_stderr(text);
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
