#pragma once
// Splits a byte stream into lines as it arrives. A line ends at the first line
// feed in the data held so far or, when that data holds no line feed, at its
// first carriage return; the line end stays in the line. A line longer than
// the splitter's cap is dropped up to its line end rather than held.

#include <cstddef>
#include <string>
#include <string_view>

namespace ruri::shell {

// Far above any real line of a sidecar, and small enough to hold.
inline constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;

class LineSplitter {
 public:
  // `max_line` counts the line end too.
  explicit LineSplitter(size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  // Adds `data`, calls `emit(line)` for each line it completes and `dropped()`
  // once for each line over the cap: as soon as the cap is passed, or when a
  // line over it ends within `data`.
  template <class Emit, class Dropped>
  void feed(std::string_view data, Emit&& emit, Dropped&& dropped) {
    if (dropping_) {
      size_t end = line_end(data, 0);
      if (end == std::string_view::npos) return;
      dropping_ = false;
      data.remove_prefix(end + 1);
    }
    // Nothing held before `scan` is a line end: it would have ended a line.
    size_t scan = held_.size();
    held_.append(data);
    size_t head = 0;
    while (true) {
      size_t end = line_end(held_, scan);
      if (end == std::string::npos) break;
      size_t length = end + 1 - head;
      if (length > max_line_) {
        dropped();
      } else {
        emit(std::string_view(held_).substr(head, length));
      }
      head = end + 1;
      scan = head;
    }
    if (held_.size() - head > max_line_) {
      dropped();
      dropping_ = true;
      head = held_.size();
    }
    held_.erase(0, head);
    // A long line leaves a large buffer behind; give it back.
    if (held_.capacity() > kKeptCapacity && held_.size() <= kKeptCapacity) held_.shrink_to_fit();
  }

  template <class Emit>
  void feed(std::string_view data, Emit&& emit) {
    feed(data, emit, [] {});
  }

  // The data held at the end of the stream, a last line without line end
  // (nothing when the stream ended inside a dropped line).
  std::string finish() { return std::move(held_); }

  // What the splitter holds in memory, for checking that it gives it back.
  size_t held_capacity() const { return held_.capacity(); }

 private:
  static constexpr size_t kKeptCapacity = 64 * 1024;

  static size_t line_end(std::string_view data, size_t from) {
    size_t end = data.find('\n', from);
    return end != std::string_view::npos ? end : data.find('\r', from);
  }

  const size_t max_line_;
  std::string held_;
  bool dropping_ = false;
};

}  // namespace ruri::shell
