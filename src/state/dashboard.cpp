/*
 * Keeps the Snapshot behind its lock, builds the edits that change it, and publishes each result
 * to the pages as JSON.
 */
#include "state/dashboard.h"

namespace ruri::state {

Snapshot Dashboard::edit(const std::function<void(Snapshot&)>& edit) {
  return snapshot_.with_lock(
      [&](Snapshot& snapshot) {
        edit(snapshot);
        // The copy is taken under the same lock as the edit, so the caller sees exactly the edited
        // state.
        return clone_snapshot(snapshot);
      },
      "Dashboard");
}

Snapshot Dashboard::read() {
  return snapshot_.with_lock([](Snapshot& snapshot) { return clone_snapshot(snapshot); }, "Dashboard");
}

std::function<void(Snapshot&)> status_edit(std::string state, std::optional<std::string> detail) {
  return [state = std::move(state), detail = std::move(detail)](Snapshot& s) {
    // Both are replaced together, so a status without detail clears any earlier detail.
    s.state = state;
    s.detail = detail;
  };
}

std::function<void(Snapshot&)> hosts_edit(std::vector<HostRow> hosts) {
  // The lambda keeps its own list and copies it on each call, so the edit can be applied more than
  // once.
  return [hosts = std::move(hosts)](Snapshot& s) { s.hosts = hosts; };
}

std::function<void(Snapshot&)> pause_edit(bool paused) {
  return [paused](Snapshot& s) { s.paused = paused; };
}

std::function<void(Snapshot&)> update_ready_edit(std::string version) {
  return [version = std::move(version)](Snapshot& s) { s.update = UpdateInfo{"ready", version}; };
}

std::function<void(Snapshot&)> update_installing_edit(std::string version) {
  return [version = std::move(version)](Snapshot& s) { s.update = UpdateInfo{"installing", version}; };
}

void send_snapshot(const shell::AppHandle& app, const Snapshot& snapshot) {
  std::string payload;
  try {
    payload = serialize_snapshot(snapshot).dump();
  } catch (const nlohmann::json::exception&) {
    // dump throws on text that is not valid UTF-8; such a snapshot is not sent.
    return;
  }
  (void)app.emit(kSnapshotEvent, payload);
}

void update_dashboard(const shell::AppHandle& app, const std::function<void(Snapshot&)>& edit) {
  auto dashboard = app.state<Dashboard>();
  Snapshot copy = dashboard->edit(edit);
  send_snapshot(app, copy);
}

}  // namespace ruri::state
