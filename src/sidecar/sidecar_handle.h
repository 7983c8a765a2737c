#pragma once
// The shared handle of the running core sidecar, and writing to it. Every write
// is handed to the child under the handle's lock, so lines of different writers
// never interleave; no write waits for the sidecar to read while it holds it.

#include <optional>
#include <string_view>
#include <utility>

#include "common/diagnostics.h"
#include "common/guarded.h"
#include "shell/child_process.h"
#include "sidecar/records.h"

namespace ruri::sidecar {

// A lock around the optional child. Present from start; emptied only to kill the
// child, and never filled again. A child that ended by itself stays in it.
class SidecarHandle {
 public:
  explicit SidecarHandle(std::optional<shell::Child> child) : child_(std::move(child)) {}

  // Runs `action(std::optional<shell::Child>&)` under the lock and returns its result.
  template <class Action>
  decltype(auto) with_lock(Action&& action) {
    return child_.with_lock(std::forward<Action>(action), "sidecar handle");
  }

  // Takes the child out, leaving the handle empty (takes the lock).
  std::optional<shell::Child> take() {
    return with_lock([](std::optional<shell::Child>& child) { return std::exchange(child, std::nullopt); });
  }

  // Takes the child out and kills it while still holding the lock, so that a writer
  // waiting for the lock then finds the handle empty. A failure to kill is ignored.
  // Once killed, the report of its end is expected: the end that follows waits for it.
  void take_and_kill() {
    bool killed = with_lock([](std::optional<shell::Child>& child) {
      std::optional<shell::Child> taken = std::exchange(child, std::nullopt);
      return taken && taken->kill();
    });
    if (killed) exit_report_.expect();
  }

  // The line that reports how the child ended, written once by the event task.
  ExpectedLine& exit_report() { return exit_report_; }

 private:
  Guarded<std::optional<shell::Child>> child_;
  ExpectedLine exit_report_;
};

// Takes the lock and runs `action(shell::Child&)` only when a child is present.
template <class Action>
void with_sidecar(SidecarHandle& handle, Action&& action) {
  handle.with_lock([&](std::optional<shell::Child>& child) {
    if (child) action(*child);
  });
}

// Writes `text` and one line feed in one piece to the child's standard input,
// without waiting: a line that finds the child's input queue full fails. A
// failure, at once or once the queued line could not be written, is reported
// on standard error and otherwise ignored.
void write_sidecar_line(shell::Child& child, std::string_view text);

// The same for a writer that may wait (the event task): while the child's
// input queue is full it waits for room with the lock released, then takes the
// lock again. Nothing is written once the handle is empty.
void write_sidecar_line_waiting(SidecarHandle& handle, std::string_view text);

// Encodes `notification` and writes it as one line; an encoding failure is
// reported on standard error and nothing is written.
void notify_sidecar(shell::Child& child, const SidecarNotification& notification);

}  // namespace ruri::sidecar
