/*
 * Tests the permission check for commands coming from pages. glob_match matches the patterns used
 * in grants, and is_local_page_url and leaves_for_the_browser sort URLs. check_command looks a
 * command up in a PermissionTable and matches each grant's origin and window or webview patterns
 * against the caller. The first check_command tests build their tables by hand with grant(); the
 * last uses build_permission_table.
 */
#include "shell/permission_check.h"

#include <gtest/gtest.h>

#include "shell/navigation.h"

using namespace ruri;
using namespace ruri::shell;

namespace {

// Matching is case-sensitive and covers the whole text, and an empty pattern matches only empty
// text. The last case puts many stars against 200 'a's with no 'b'; it must come out false, and it
// is the kind of input that gives naive backtracking exponential work.
TEST(GlobMatch, StarIsAnyRunAndQuestionMarkOneCharacter) {
  const std::string many_a(200, 'a');
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "main", true},         {"*", "", true},           {"main", "main", true},  {"main", "Main", false},
      {"main", "main2", false},    {"ma*", "main", true},     {"*in", "main", true},   {"m*n", "mn", true},
      {"m*n", "mxn-x", false},     {"m?in", "main", true},    {"m?in", "min", false},  {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},  {"**", "x", true},         {"", "", true},          {"", "x", false},
      {"https://*.rorav.io/*", "https://app.rorav.io/x", true},
      {"*a*a*a*a*a*a*a*a*b", many_a.c_str(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

// Only the ruri scheme with host exactly localhost, in any case and with no port, user info or
// longer host, counts as local; http and https hosts containing localhost do not.
TEST(LocalOrigin, OnlyThePagesTheShellServes) {
  for (const char* url : {"ruri://localhost", "ruri://localhost/", "ruri://localhost/index.html?x#y",
                          "RURI://LocalHost/index.html"}) {
    EXPECT_TRUE(is_local_page_url(url)) << url;
  }
  for (const char* url : {"", "ruri:", "ruri://localhos", "ruri://localhost:80/", "ruri://localhost.evil/",
                          "ruri://localhost@evil/", "ruri://other/", "http://localhost/", "http://ruri.localhost/",
                          "https://ruri.localhost/", "file:///index.html", "about:blank"}) {
    EXPECT_FALSE(is_local_page_url(url)) << url;
  }
}

// Only http, https, mailto and tel go out, with the scheme matched in any case; file, javascript,
// data, other schemes and the empty string stay in.
TEST(LeavesForTheBrowser, WebAndMailAddressesOnly) {
  for (const char* url : {"https://app.rorav.io/", "HTTP://example.com", "mailto:a@b.c", "tel:+100"}) {
    EXPECT_TRUE(leaves_for_the_browser(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "zader-odor://connect",
                          "ruri://localhost/", "data:text/html,x", ""}) {
    EXPECT_FALSE(leaves_for_the_browser(url)) << url;
  }
}

// local chooses a local origin, and otherwise remote holds the URL pattern. windows and webviews
// hold label patterns, and scope picks an entry of command_scopes.
config::CommandGrant grant(bool local, std::vector<std::string> windows, std::vector<std::string> webviews = {},
                           std::optional<uint64_t> scope = std::nullopt, std::string remote = "") {
  config::CommandGrant g;
  g.origin = {local, std::move(remote)};
  g.windows = std::move(windows);
  g.webviews = std::move(webviews);
  g.scope_id = scope;
  return g;
}

TEST(CheckCommand, OriginWindowAndWebviewPatternsAndDeniedBeforeAllowed) {
  config::PermissionTable table;
  table.allowed["plugin:a|local-any"] = {grant(true, {"*"})};
  table.allowed["plugin:a|local-main"] = {grant(true, {"main"})};
  // The window pattern never matches, but webview "view-*" does for other_window, so a match on
  // either label is enough.
  table.allowed["plugin:a|webview"] = {grant(true, {"nomatch"}, {"view-*"})};
  table.allowed["plugin:a|remote"] = {grant(false, {"*"}, {}, std::nullopt, "https://*.rorav.io/*")};
  table.allowed["plugin:a|denied"] = {grant(true, {"*"})};
  // Listed in both allowed and denied: the denial wins for a local caller.
  table.denied["plugin:a|denied"] = {grant(true, {"*"})};
  table.allowed["plugin:a|denied-remotely"] = {grant(true, {"*"})};
  // This denial covers remote origins only, so a local caller is still granted.
  table.denied["plugin:a|denied-remotely"] = {grant(false, {"*"}, {}, std::nullopt, "*")};

  // Fields as the cases use them: whether the origin is local, the page URL, the window label,
  // then the webview label.
  CommandCaller local{true, "ruri://localhost/", "main", "main"};
  CommandCaller other_window{true, "ruri://localhost/", "other", "view-1"};
  CommandCaller rorav{false, "https://app.rorav.io/page", "main", "main"};
  CommandCaller stranger{false, "https://example.com/", "main", "main"};
  struct Case {
    const char* command;
    const CommandCaller& caller;
    bool granted;
  };
  // Command names must match exactly: a different case, a missing "plugin:" prefix or an unknown
  // command is refused.
  const Case cases[] = {
      {"plugin:a|local-any", local, true},         {"plugin:a|local-any", other_window, true},
      {"plugin:a|local-any", rorav, false},        {"plugin:a|local-main", local, true},
      {"plugin:a|local-main", other_window, false}, {"plugin:a|webview", other_window, true},
      {"plugin:a|webview", local, false},          {"plugin:a|remote", rorav, true},
      {"plugin:a|remote", stranger, false},        {"plugin:a|remote", local, false},
      {"plugin:a|denied", local, false},           {"plugin:a|denied-remotely", local, true},
      {"plugin:a|LOCAL-ANY", local, false},        {"a|local-any", local, false},
      {"plugin:a|missing", local, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_command(table, c.command, c.caller).granted, c.granted) << c.command << " from " << c.caller.url
                                                                           << " in " << c.caller.window_label;
  }
}

TEST(CheckCommand, ScopesOfTheApplyingGrantsThenTheNamespacesGlobalOne) {
  config::PermissionTable table;
  // The window pattern of grant 2 does not match "main", so only scopes 1 and 3 apply, in grant
  // order. The global scope of namespace "s", the part between "plugin:" and "|", comes last.
  table.allowed["plugin:s|run"] = {grant(true, {"*"}, {}, 1), grant(true, {"nomatch"}, {}, 2),
                                   grant(true, {"main"}, {}, 3)};
  table.command_scopes[1].allow = {nlohmann::json{{"id", 1}}};
  table.command_scopes[2].allow = {nlohmann::json{{"id", 2}}};
  table.command_scopes[3].allow = {nlohmann::json{{"id", 3}}};
  table.global_scopes["s"].allow = {nlohmann::json{{"id", "global"}}};
  PermissionVerdict verdict = check_command(table, "plugin:s|run", {true, "ruri://localhost/", "main", "main"});
  ASSERT_TRUE(verdict.granted);
  ASSERT_EQ(verdict.scopes.size(), 3u);
  EXPECT_EQ(verdict.scopes[0]->allow[0]["id"], 1);
  EXPECT_EQ(verdict.scopes[1]->allow[0]["id"], 3);
  EXPECT_EQ(verdict.scopes[2]->allow[0]["id"], "global");
}

// In the built table, listen is granted for any window label, the empty one included, and remote
// callers get neither plugin commands nor get_snapshot.
TEST(CheckCommand, TheCompiledInTableGrantsListenInAnyWindowAndNothingRemotely) {
  config::PermissionTable table = config::build_permission_table();
  for (const char* label : {"main", "other", ""}) {
    EXPECT_TRUE(check_command(table, "plugin:event|listen", {true, "ruri://localhost/", label, label}).granted);
  }
  EXPECT_TRUE(check_command(table, "plugin:autostart|enable", {true, "ruri://localhost/", "main", "main"}).granted);
  EXPECT_FALSE(check_command(table, "plugin:event|listen", {false, "https://app.rorav.io/", "main", "main"}).granted);
  EXPECT_FALSE(check_command(table, "get_snapshot", {false, "https://app.rorav.io/", "main", "main"}).granted);
  EXPECT_EQ(not_allowed_text("plugin:updater|check"), "Command plugin:updater|check not allowed by ACL");
  EXPECT_EQ(not_found_text("nope"), "Command nope not found");
}

}  // namespace
