#pragma once
// The one authoritative Snapshot, its lock, and the only way to change it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "shell/app_handle.h"
#include "state/snapshot.h"

namespace ruri::state {

inline constexpr const char* kSnapshotEvent = "snapshot";

class Dashboard {
 public:
  explicit Dashboard(Snapshot first) : snapshot_(std::move(first)) {}

  // Applies `edit` under the lock and returns a copy of the result.
  Snapshot edit(const std::function<void(Snapshot&)>& edit);
  Snapshot read();

 private:
  Guarded<Snapshot> snapshot_;
};

// The five edits.
std::function<void(Snapshot&)> status_edit(std::string state, std::optional<std::string> detail);
std::function<void(Snapshot&)> hosts_edit(std::vector<HostRow> hosts);
std::function<void(Snapshot&)> pause_edit(bool paused);
std::function<void(Snapshot&)> update_ready_edit(std::string version);
std::function<void(Snapshot&)> update_installing_edit(std::string version);

// Edits the Snapshot under the Dashboard lock, then sends the copy as "snapshot"
// after the lock is released; a failure to send is dropped.
void update_dashboard(const shell::AppHandle& app, const std::function<void(Snapshot&)>& edit);

// Sends one Snapshot to every page as "snapshot"; failures are dropped.
void send_snapshot(const shell::AppHandle& app, const Snapshot& snapshot);

}  // namespace ruri::state
