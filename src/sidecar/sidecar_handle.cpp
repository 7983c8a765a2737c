/*
 * Writes text lines to the sidecar's standard input, appending the line feed once and sending each
 * write failure to standard error.
 */
#include "sidecar/sidecar_handle.h"

#include <string>

#include "common/fatal.h"
#include "sidecar/line_writer.h"

namespace ruri::sidecar {

namespace {

void report_write_failure(const std::string& error) {
  write_stderr("[zader-odor] failed to write to the sidecar's stdin: " + error + "\n");
}

std::string line_of(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return line;
}

void write_line(shell::Child& child, const std::string& line) {
  // The callback reports a failure that happens later, once the queued line is written; an
  // immediate failure is reported here.
  if (Status written = child.write(line, report_write_failure); !written) report_write_failure(written.error());
}

}  // namespace

void write_sidecar_line(shell::Child& child, std::string_view text) { write_line(child, line_of(text)); }

void write_sidecar_line_waiting(SidecarHandle& handle, std::string_view text) {
  // Built once, outside the loop, so every retry writes the same line.
  std::string line = line_of(text);
  while (true) {
    std::shared_ptr<shell::InputRoom> full;
    with_sidecar(handle, [&](shell::Child& child) {
      auto room = child.input_room();
      if (room->has_room()) {
        write_line(child, line);
      } else {
        // Keeps the full queue's room object so the wait below happens after with_sidecar has
        // released the lock.
        full = std::move(room);
      }
    });
    // Also reached when the handle is empty, since the action then never runs.
    if (!full) return;
    full->wait();
  }
}

void notify_sidecar(shell::Child& child, const SidecarNotification& notification) {
  auto encoded = encode_sidecar_notification(notification);
  if (!encoded) {
    write_stderr("[zader-odor] failed to encode a sidecar notification: " + encoded.error() + "\n");
    return;
  }
  write_sidecar_line(child, encoded.value());
}

}  // namespace ruri::sidecar
