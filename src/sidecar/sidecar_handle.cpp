#include "sidecar/sidecar_handle.h"

#include <string>

#include "common/fatal.h"
#include "sidecar/line_writer.h"

namespace ruri::sidecar {

void write_sidecar_line(shell::Child& child, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  if (Status written = child.write(line); !written) {
    write_stderr("[zader-odor] failed to write to the sidecar's stdin: " + written.error() + "\n");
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
