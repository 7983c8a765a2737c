#pragma once
// What the dashboard shows, and its JSON form as the page receives it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ruri::state {

struct HostRow {
  std::string app;
  std::vector<std::string> versions;
};

struct UpdateInfo {
  std::string status = "none";  // "none", "ready" or "installing"
  std::optional<std::string> version;
};

struct Snapshot {
  std::string state = "starting";
  std::optional<std::string> detail;
  bool paused = false;
  std::string version;
  std::vector<HostRow> hosts;
  UpdateInfo update;
};

// The first value: starting, no detail, not paused, no hosts, update "none".
Snapshot first_snapshot(std::string version);

// A deep copy; every text and list is the copy's own.
Snapshot clone_snapshot(const Snapshot& snapshot);

nlohmann::ordered_json serialize_host_row(const HostRow& row);
nlohmann::ordered_json serialize_update_info(const UpdateInfo& update);
nlohmann::ordered_json serialize_snapshot(const Snapshot& snapshot);

}  // namespace ruri::state
