#pragma once
// Diagnostics on standard error. Standard error may stop draining (a paused
// terminal, a pager that stopped, a stalled log pipe), so no caller writes to it
// directly: lines go through a bounded buffer that one writer thread empties in
// order, and only that thread ever waits on standard error, whether it blocks
// or was made non-blocking by a process sharing it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace ruri {

inline constexpr size_t kDiagnosticBufferBytes = 64 * 1024;
// How long an ending process waits for its last diagnostics to be written.
inline constexpr std::chrono::milliseconds kDiagnosticDrainLimit{1000};

// Texts waiting to be written, in the order given, weighing at most `capacity`
// bytes (the one text being written included). A text that finds no room is
// dropped and counted; before the next text kept, or once everything kept is
// written, one line says how many were dropped.
class DiagnosticBuffer {
 public:
  explicit DiagnosticBuffer(size_t capacity) : capacity_(capacity) {}

  // Keeps `text` when it fits now, else drops it; never waits.
  bool offer(std::string_view text);
  // Waits until `text` fits in half the buffer, then keeps it; the other half
  // stays for texts that cannot wait. A text that does not fit there is kept
  // once everything kept before it began waiting has been written, so texts
  // that keep coming never hold it back for ever.
  void put(std::string_view text);
  // The same, waiting until `deadline` at most; whether it was kept.
  bool put_until(std::string_view text, std::chrono::steady_clock::time_point deadline);

  // The writer's side: waits for the next text to write. It stays counted
  // until `written` is called.
  std::string next();
  void written();
  // Standard error is gone: everything held is dropped, and from now on every
  // text is, without waiting.
  void close();

  // Waits until `deadline` at most for everything kept to be written; whether it
  // was. Never true once the buffer is closed.
  bool drain_until(std::chrono::steady_clock::time_point deadline);

  size_t bytes_held() const;

 private:
  static std::string dropped_notice(size_t count);
  // What keeping a text of `size` bytes takes: the count of dropped lines goes first.
  size_t needed_locked(size_t size) const;
  bool has_room_locked(size_t size, size_t limit) const { return held_ + needed_locked(size) <= limit || held_ == 0; }
  void keep_locked(std::string_view text);
  std::string dropped_notice_locked();

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  size_t held_ = 0;
  size_t being_written_ = 0;  // bytes of the text the writer holds, 0 when idle
  size_t dropped_ = 0;
  // Bytes ever kept and ever written; a waiting text's turn has come once the
  // second reaches what the first was when it began to wait.
  uint64_t kept_total_ = 0;
  uint64_t written_total_ = 0;
  bool closed_ = false;
};

// Writes all of `text` to `fd`, waiting for a non-blocking one to take more
// where it stopped; false when the file is gone (a reader that closed, a
// descriptor that was closed, a device that failed).
bool write_whole(int fd, std::string_view text);

// Writes `text` to standard error whole and after everything written before,
// without waiting: when the buffer has no room the text is dropped (and counted).
void write_stderr(std::string_view text);

// The same, but waits for room rather than drop the text; for a thread that
// may be held back by standard error (the echo of a child's own standard error).
void write_stderr_waiting(std::string_view text);

// Waits at most `limit` for the diagnostics written so far to reach standard
// error; whether they did. False at once when standard error is gone.
bool drain_stderr(std::chrono::milliseconds limit);

// Ends the process with `code` once its diagnostics are written, or once the
// drain limit has passed, having first removed the folders registered for its
// end (folders_at_end.h). Threads still running are not unwound.
[[noreturn]] void end_process(int code);
// The same with a last line, which waits for room within that limit too.
[[noreturn]] void end_process_with(std::string_view last_line, int code);

}  // namespace ruri
