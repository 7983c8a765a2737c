/*
 * Fixes the JSON form of a Snapshot, with keys in the order state, detail, paused, version, hosts,
 * update, and a null detail or update version when unset. It also checks string escaping, the
 * separate host-row and update serializers, and that clone_snapshot shares nothing with its
 * source.
 */
#include "state/snapshot.h"

#include <gtest/gtest.h>

using namespace ruri::state;

TEST(Snapshot, FirstValueInItsJsonForm) {
  EXPECT_EQ(serialize_snapshot(first_snapshot("0.3.5")).dump(),
            R"({"state":"starting","detail":null,"paused":false,"version":"0.3.5","hosts":[],"update":{"status":"none","version":null}})");
}

TEST(Snapshot, JsonFormEscapesOnlyWhatJsonRequires) {
  Snapshot s = first_snapshot("0.3.5");
  s.state = "";
  // Holds a quote, a backslash, a newline, a tab, control byte 1, a slash and a non-ASCII letter.
  s.detail = "say \"hi\"\\\n\t\x01/é";
  s.hosts = {{"ppro", {"2025", "2026"}}, {"ae", {}}};
  s.update = {"ready", "0.4.0"};
  EXPECT_EQ(serialize_snapshot(s).dump(),
            "{\"state\":\"\",\"detail\":\"say \\\"hi\\\"\\\\\\n\\t\\u0001/\xC3\xA9\",\"paused\":false,\"version\":"
            "\"0.3.5\",\"hosts\":[{\"app\":\"ppro\",\"versions\":[\"2025\",\"2026\"]},{\"app\":\"ae\",\"versions\":[]}],"
            "\"update\":{\"status\":\"ready\",\"version\":\"0.4.0\"}}");
  EXPECT_EQ(serialize_host_row({"ae", {"24.1"}}).dump(), R"({"app":"ae","versions":["24.1"]})");
  EXPECT_EQ(serialize_update_info({"installing", "1.0.0"}).dump(), R"({"status":"installing","version":"1.0.0"})");
}

TEST(Snapshot, CloneIsDeep) {
  Snapshot s = first_snapshot("0.3.5");
  s.hosts = {{"ae", {"2026"}}};
  Snapshot copy = clone_snapshot(s);
  // Changes to the source after cloning must not reach the copy's nested vectors or its detail.
  s.hosts[0].versions.push_back("2025");
  s.detail = "x";
  EXPECT_EQ(copy.hosts[0].versions.size(), 1u);
  EXPECT_FALSE(copy.detail);
}
