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
#include <functional>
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
// written, one line says how many were dropped. A text the writer cannot write
// (standard error on a full file system) is counted the same way, and the count
// goes with the next text that is written.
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

  // A line that is sure to come soon: until `expected_line_kept`, draining waits
  // for it as for a line already kept.
  void expect_line();
  void expected_line_kept();

  // The writer's side: waits for the next text to write (with the count of
  // what was dropped before it). It stays counted until `written`, or
  // `not_written` when it could not be written. After that, the writer is given
  // only texts kept later, so that a standard error without room is not tried
  // over and over, unless a drain asks for one more try.
  std::string next();
  void written();
  void not_written();
  // Standard error is gone: everything held is dropped, and from now on every
  // text is, without waiting.
  void close();

  // Waits until `deadline` at most for everything kept and expected to be
  // written, or to have been tried once more when there was no room; whether
  // all of it was written. Never true once the buffer is closed.
  bool drain_until(std::chrono::steady_clock::time_point deadline);

  size_t bytes_held() const;
  // How many callers of `put` wait for room.
  size_t waiting_puts() const;

 private:
  struct Waiting {
    std::string text;
    size_t dropped_before;  // lines dropped just before it
    size_t weight;          // its bytes and those of the count that goes before it
  };

  static std::string dropped_notice(size_t count);
  // What keeping a text of `size` bytes takes: the count of dropped lines goes first.
  size_t needed_locked(size_t size) const;
  bool has_room_locked(size_t size, size_t limit) const { return held_ + needed_locked(size) <= limit || held_ == 0; }
  void keep_locked(std::string_view text);
  bool counts_pending_locked() const { return dropped_ > 0 || refused_ > 0; }
  bool drained_locked() const { return held_ == 0 && expected_ == 0 && !counts_pending_locked(); }
  void finish_locked(bool written);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;
  size_t held_ = 0;
  size_t being_written_ = 0;  // the weight of the text the writer holds, 0 when idle
  size_t being_lines_ = 0;    // how many lines that text stands for, counts included
  size_t dropped_ = 0;        // dropped after the last text kept
  size_t refused_ = 0;        // not written, before everything that waits
  bool no_room_ = false;      // the last text could not be written
  bool retry_ = false;        // a drain asks for the count to be tried once more
  size_t expected_ = 0;
  size_t waiting_puts_ = 0;
  // Bytes ever kept and ever written (or tried); a waiting text's turn has come
  // once the second reaches what the first was when it began to wait.
  uint64_t kept_total_ = 0;
  uint64_t written_total_ = 0;
  bool closed_ = false;
};

enum class WriteResult {
  written,
  // Nothing was written, and a later text may be: no room (a full file system,
  // a quota, a file at its largest size) or another failure that may pass.
  refused,
  // The same, but part of the text was written: the file ends inside it.
  cut,
  // The file will take nothing ever again: its reader closed it, the descriptor
  // was closed, its terminal hung up.
  gone,
};

// Writes all of `text` to `fd`, waiting for a non-blocking one to take more
// where it stopped. On a regular file the room for the whole text is taken
// first where the file system allows it, so that a full one refuses the text
// rather than cut it.
WriteResult write_whole(int fd, std::string_view text);

// Writes `text` to standard error whole and after everything written before,
// without waiting: when the buffer has no room the text is dropped (and counted).
void write_stderr(std::string_view text);

// The same, but waits for room rather than drop the text; for a thread that
// may be held back by standard error (the echo of a child's own standard error).
void write_stderr_waiting(std::string_view text);

// A line of standard error that one thread writes once, such as the report of
// how a child ended, and that an end may have to wait for: once it is expected
// (the child has just been killed), every end waits for it within its drain
// limit, as for the lines written already.
class ExpectedLine {
 public:
  ExpectedLine() = default;
  ExpectedLine(const ExpectedLine&) = delete;
  ExpectedLine& operator=(const ExpectedLine&) = delete;

  // From now on ends wait for the line; nothing happens once it is written.
  void expect();
  // Writes it as write_stderr_waiting does; ends no longer wait for it.
  void write(std::string_view text);

 private:
  std::mutex mutex_;
  bool expected_ = false;
  bool written_ = false;
};

// Waits at most `limit` for the diagnostics written so far, and the lines
// expected, to reach standard error; whether they did. False at once when
// standard error is gone.
bool drain_stderr(std::chrono::milliseconds limit);

// How many threads wait for room in standard error's buffer.
size_t stderr_writers_waiting();

// Ends the process with `code` once its diagnostics (and the lines expected)
// are written, or once the drain limit has passed, having first removed the
// folders registered for its end (folders_at_end.h). Threads still running are
// not unwound.
[[noreturn]] void end_process(int code);
// The same with a last line, which waits for room within that limit too; then
// `ending`, when given, runs (the rest of an end that must come after the line),
// all within the same limit.
[[noreturn]] void end_process_with(std::string_view last_line, int code, const std::function<void()>& ending = {});

}  // namespace ruri
