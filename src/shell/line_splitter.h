#pragma once
// Splits a byte stream into lines as it arrives. A line ends at the first line
// feed in the data held so far or, when that data holds no line feed, at its
// first carriage return; the line end stays in the line.

#include <string>
#include <string_view>

namespace ruri::shell {

class LineSplitter {
 public:
  // Adds `data` and calls `emit(line)` for each line it completes.
  template <class Emit>
  void feed(std::string_view data, Emit&& emit) {
    // Nothing held before `scan` is a line end: it would have ended a line.
    size_t scan = held_.size();
    held_.append(data);
    size_t head = 0;
    while (true) {
      size_t end = held_.find('\n', scan);
      if (end == std::string::npos) end = held_.find('\r', scan);
      if (end == std::string::npos) break;
      emit(std::string_view(held_).substr(head, end + 1 - head));
      head = end + 1;
      scan = head;
    }
    held_.erase(0, head);
  }

  // The data held at the end of the stream, a last line without line end.
  std::string finish() { return std::move(held_); }

 private:
  std::string held_;
};

}  // namespace ruri::shell
