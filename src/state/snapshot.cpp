/*
 * Creates Snapshots and turns them into ordered JSON, whose keys come out in the order they are
 * set here.
 */
#include "state/snapshot.h"

namespace ruri::state {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  // An absent text is written as JSON null, so the key is always present.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Snapshot first_snapshot(std::string version) {
  Snapshot snapshot;
  snapshot.version = std::move(version);
  return snapshot;
}

// A plain copy suffices: every member is held by value.
Snapshot clone_snapshot(const Snapshot& snapshot) { return snapshot; }

nlohmann::ordered_json serialize_host_row(const HostRow& row) {
  nlohmann::ordered_json json;
  json["app"] = row.app;
  json["versions"] = row.versions;
  return json;
}

nlohmann::ordered_json serialize_update_info(const UpdateInfo& update) {
  nlohmann::ordered_json json;
  json["status"] = update.status;
  json["version"] = optional_text(update.version);
  return json;
}

nlohmann::ordered_json serialize_snapshot(const Snapshot& snapshot) {
  nlohmann::ordered_json json;
  json["state"] = snapshot.state;
  json["detail"] = optional_text(snapshot.detail);
  json["paused"] = snapshot.paused;
  json["version"] = snapshot.version;
  // Set explicitly so that an empty host list is written as `[]` rather than left out.
  json["hosts"] = nlohmann::ordered_json::array();
  for (const HostRow& row : snapshot.hosts) json["hosts"].push_back(serialize_host_row(row));
  json["update"] = serialize_update_info(snapshot.update);
  return json;
}

}  // namespace ruri::state
