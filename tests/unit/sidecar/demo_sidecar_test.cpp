// The stand-in core sidecar speaks the line protocol that the program reads.

#include <gtest/gtest.h>

#include <string>

#include "common/text_trim.h"
#include "common/utf8.h"
#include "shell/child_process.h"
#include "sidecar/line_reader.h"
#include "sidecar/line_writer.h"
#include "sidecar/sidecar_handle.h"

namespace {

using namespace ruri::sidecar;
using ruri::shell::StdoutLine;

// The next standard-output line, decoded and trimmed as the event task does.
std::string next_line(ruri::shell::ChildEvents& events) {
  // Events other than standard-output lines are skipped. When next() yields nothing, the sentinel
  // "<closed>" is returned, so the caller's comparison fails instead of reading past the end.
  while (auto event = events.next()) {
    if (const auto* line = std::get_if<StdoutLine>(&*event)) {
      return std::string(ruri::trim_white_space(ruri::decode_utf8_lossy(line->bytes)));
    }
  }
  return "<closed>";
}

// Flattens a parsed line to type:state:detail, with absent fields as empty text. For example, a
// status line with state "pairing" and detail "ABCD-1234" becomes "status:pairing:ABCD-1234". A
// parse failure is returned as "error: …" text, so it shows up in the mismatch message.
std::string next_state(ruri::shell::ChildEvents& events) {
  auto line = parse_sidecar_line(next_line(events));
  if (!line) return "error: " + line.error();
  return line->type + ":" + line->state.value_or("") + ":" + line->detail.value_or("");
}

TEST(DemoSidecar, StartsPairsAndPauses) {
  auto spawned = ruri::shell::SidecarCommand(RURI_DEMO_SIDECAR)
                     .arg("tray")
                     .env("ZADER_ODOR_APP_VERSION", "0.3.5")
                     .spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  auto& events = spawned->events;
  ruri::shell::Child& child = spawned->child;

  // The checks follow the order in which the sidecar writes its lines: starting, then a keyring
  // get, then unpaired, then a list of exactly one host.
  EXPECT_EQ(next_state(events), "status:starting:");
  auto get = parse_keyring_request(next_line(events));
  ASSERT_TRUE(get.ok()) << get.error();
  EXPECT_EQ(get->op, "get");
  EXPECT_EQ(next_state(events), "status:unpaired:");
  auto hosts = parse_sidecar_line(next_line(events));
  ASSERT_TRUE(hosts.ok() && hosts->hosts) << (hosts.ok() ? "no hosts" : hosts.error());
  ASSERT_EQ(hosts->hosts->size(), 1u);
  EXPECT_EQ(hosts->hosts->front().app, "ae");

  // The get is answered with a refusal ("no entry") before the connect deep link is sent. After
  // that the test expects pairing, then a set on the same key as the get, then connected.
  write_sidecar_line(child, encode_keyring_reply({get->id, false, std::nullopt, "no entry"}).value());
  notify_sidecar(child, DeepRuri{"zader-odor://connect"});
  EXPECT_EQ(next_state(events), "status:pairing:ABCD-1234");
  auto set = parse_keyring_request(next_line(events));
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set->op, "set");
  EXPECT_EQ(set->key, get->key);
  EXPECT_EQ(next_state(events), "status:connected:");

  // Pause{true} and Pause{false} are each expected to produce exactly one status line, paused and
  // then connected again.
  notify_sidecar(child, Pause{true});
  EXPECT_EQ(next_state(events), "status:paused:");
  notify_sidecar(child, Pause{false});
  EXPECT_EQ(next_state(events), "status:connected:");
}

TEST(DemoSidecar, EndsWhenItsInputCloses) {
  auto spawned = ruri::shell::SidecarCommand(RURI_DEMO_SIDECAR).arg("tray").spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  { ruri::shell::Child closing = std::move(spawned->child); }
  std::optional<ruri::shell::Terminated> end;
  // The moved-out Child is destroyed at the end of the block above, but the events stay in
  // spawned. The loop reads until the events end and keeps the last Terminated it sees.
  while (auto event = spawned->events.next()) {
    if (auto* terminated = std::get_if<ruri::shell::Terminated>(&*event)) end = *terminated;
  }
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
}

}  // namespace
