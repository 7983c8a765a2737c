#pragma once
// The records of the line protocol with the core sidecar.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/snapshot.h"

namespace ruri::sidecar {

using state::HostRow;

// Read from the sidecar's standard output.
struct SidecarLine {
  std::string type;
  std::optional<std::string> state;
  std::optional<std::string> detail;
  std::optional<std::vector<HostRow>> hosts;
};

// Read from the sidecar's standard output when a line is no SidecarLine.
struct KeyringRequest {
  std::string id;
  std::string op;
  std::string key;
  std::optional<std::string> value;
};

// Written to the sidecar's standard input; absent fields are left out.
struct KeyringReply {
  std::string id;
  bool ok = false;
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// Written to the sidecar's standard input.
struct DeepRuri {
  std::string url;
};
struct Pause {
  bool paused = false;
};
using SidecarNotification = std::variant<DeepRuri, Pause>;

}  // namespace ruri::sidecar
