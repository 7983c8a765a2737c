/*
 * Checks that each Dashboard edit function changes only its own fields of the Snapshot, comparing
 * the compact JSON after every edit. Edits stack on one dashboard, so each expected string still
 * carries the fields that earlier edits set. A second test checks that read() hands out a copy.
 */
#include "state/dashboard.h"

#include <gtest/gtest.h>

using namespace ruri::state;

namespace {
// Serializes the snapshot that edit returns, giving compact JSON for exact string comparison.
std::string edit_json(Dashboard& d, const std::function<void(Snapshot&)>& edit) { return serialize_snapshot(d.edit(edit)).dump(); }
}  // namespace

TEST(DashboardEdits, EachReplacesOnlyItsFields) {
  Dashboard d(first_snapshot("0.3.5"));
  // Hosts and paused are set first, so the next expectation shows they survive a status edit.
  d.edit(hosts_edit({{"ae", {"2026"}}}));
  d.edit(pause_edit(true));
  EXPECT_EQ(edit_json(d, status_edit("pairing", "ABCD-1234")),
            R"({"state":"pairing","detail":"ABCD-1234","paused":true,"version":"0.3.5","hosts":[{"app":"ae","versions":["2026"]}],"update":{"status":"none","version":null}})");
  // A status without a detail drops the old one; one without a state stores the empty text.
  EXPECT_EQ(edit_json(d, status_edit("", std::nullopt)),
            R"({"state":"","detail":null,"paused":true,"version":"0.3.5","hosts":[{"app":"ae","versions":["2026"]}],"update":{"status":"none","version":null}})");
  // An empty list clears the hosts, serialized as [].
  EXPECT_EQ(edit_json(d, hosts_edit({})),
            R"({"state":"","detail":null,"paused":true,"version":"0.3.5","hosts":[],"update":{"status":"none","version":null}})");
  EXPECT_EQ(edit_json(d, update_ready_edit("0.4.0")),
            R"({"state":"","detail":null,"paused":true,"version":"0.3.5","hosts":[],"update":{"status":"ready","version":"0.4.0"}})");
  // The installing status replaces ready along with its version.
  EXPECT_EQ(edit_json(d, update_installing_edit("0.4.0")),
            R"({"state":"","detail":null,"paused":true,"version":"0.3.5","hosts":[],"update":{"status":"installing","version":"0.4.0"}})");
  // Unpausing leaves the update status as it was.
  EXPECT_EQ(edit_json(d, pause_edit(false)),
            R"({"state":"","detail":null,"paused":false,"version":"0.3.5","hosts":[],"update":{"status":"installing","version":"0.4.0"}})");
}

TEST(DashboardEdits, ReadGivesACopyAndChangesNothing) {
  Dashboard d(first_snapshot("0.3.5"));
  Snapshot copy = d.read();
  copy.state = "connected";
  // "starting" is the state first_snapshot sets, so the edit to the copy never reached the
  // dashboard.
  EXPECT_EQ(d.read().state, "starting");
}
