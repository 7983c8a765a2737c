/*
 * Checks the table that build_permission_table produces: which "plugin:<namespace>|<command>" keys
 * it allows and with what grant, which keys it leaves out, and the permission definitions and
 * default sets it holds for each namespace. kGranted is the one source of the expected grants, and
 * expected_keys turns it into the key list that the allowed map must match entry for entry. The
 * definition tests check that every identifier is derived from its command name, compare
 * per-namespace command counts, and check the exact order and contents of each default set.
 */
#include "config/permission_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace ruri::config;

namespace {

// The granted commands, namespace by namespace.
const std::vector<std::pair<std::string, std::vector<std::string>>> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "toolkit_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"execute"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// Each key is "plugin:" + namespace + "|" + command, e.g. "plugin:event|emit_to"; the list keeps
// kGranted's order, which is sorted both by namespace and by command within each namespace, so it
// equals the map's key order.
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys;
  for (const auto& [space, commands] : kGranted) {
    for (const std::string& command : commands) keys.push_back("plugin:" + space + "|" + command);
  }
  return keys;
}

// Turns a command name into the spelling used in permission identifiers, e.g. "emit_to" becomes
// "emit-to", so that "allow-" + hyphenated gives "allow-emit-to".
std::string hyphenated(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Comparing the whole vectors proves that no key is extra, none is missing and the order matches;
// the 96 comes from the kGranted lists (8 + 3 + 4 + 5 + 22 + 8 + 1 + 1 + 12 + 4 + 28).
TEST(PermissionTable, GrantsExactlyTheNinetySixKeysInKeyOrder) {
  PermissionTable table = build_permission_table();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table.allowed) keys.push_back(key);
  std::vector<std::string> expected = expected_keys();
  EXPECT_EQ(expected.size(), 96u);
  EXPECT_EQ(keys, expected);  // std::map order is byte order, the order listed above
}

// Every allowed key maps to exactly one grant: a local origin, the window pattern "*" alone, no
// webviews, and no scope except for shell execute, whose scope_id 1 must also be the only entry in
// command_scopes.
TEST(PermissionTable, EachKeyHasOneLocalGrantForEveryWindowAndOnlyExecuteHasAScope) {
  PermissionTable table = build_permission_table();
  for (const auto& [key, grants] : table.allowed) {
    SCOPED_TRACE(key);
    // ASSERT rather than EXPECT, because grants[0] below would read past the end of an empty list.
    ASSERT_EQ(grants.size(), 1u);
    const CommandGrant& grant = grants[0];
    EXPECT_TRUE(grant.origin.local);
    EXPECT_EQ(grant.windows, std::vector<std::string>{"*"});
    EXPECT_TRUE(grant.webviews.empty());
    if (key == "plugin:shell|execute") {
      EXPECT_EQ(grant.scope_id, std::optional<uint64_t>(1));
    } else {
      EXPECT_FALSE(grant.scope_id);
    }
  }
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.app_commands_checked);
  ASSERT_EQ(table.command_scopes.size(), 1u);
  // at(1) ties this scope to the scope_id checked above; a missing id throws, and gtest reports
  // the throw as a failure.
  const ScopeGrant& scope = table.command_scopes.at(1);
  ASSERT_EQ(scope.allow.size(), 1u);
  // Both sides are parsed JSON, so the key order and spacing in the literal do not affect the
  // comparison.
  EXPECT_EQ(scope.allow[0], nlohmann::json::parse(R"({"name":"binaries/vedod-ezar-ezuv","sidecar":true})"));
  EXPECT_TRUE(scope.deny.empty());
}

// Samples keys from outside kGranted, both from namespaces with no grants at all and from granted
// namespaces, and checks that none of them was let in.
TEST(PermissionTable, RefusesWhatTheDefaultSetsOfTheOtherServicesWouldAllow) {
  PermissionTable table = build_permission_table();
  for (const char* key : {"plugin:updater|check", "plugin:opener|open_url", "plugin:deep-link|get_current",
                          "plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write", "plugin:shell|open",
                          "plugin:window|set_title", "plugin:window|close", "plugin:app|exit"}) {
    EXPECT_EQ(table.allowed.count(key), 0u) << key;
  }
}

// The map iterates in byte order, so "core" sorts before "core:app" because it is a prefix of it,
// and every "core:" name sorts before "deep-link".
TEST(PermissionDefinitions, FifteenNamespacesInKeyOrder) {
  PermissionTable table = build_permission_table();
  std::vector<std::string> names;
  for (const auto& [name, definitions] : table.definitions) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                             "core:path", "core:resources", "core:tray", "core:webview",
                                             "core:window", "deep-link", "opener", "shell", "updater"}));
}

// Every permission must be "allow-<cmd>" with that one command in commands_allow, or "deny-<cmd>"
// with it in commands_deny, and neither may have a scope. Because each deny needs its own allow
// and both counts equal the case's number, allows and denies pair up one to one; core:window, for
// example, has 79 of each.
TEST(PermissionDefinitions, EveryCommandHasAnAllowAndADenyPermissionAndNothingElse) {
  struct Case {
    const char* space;
    size_t commands;
  };
  const Case cases[] = {{"autostart", 3},     {"core:app", 16},   {"core:event", 4}, {"core:image", 5},
                        {"core:menu", 22},    {"core:path", 8},   {"core:resources", 1}, {"core:tray", 12},
                        {"core:webview", 18}, {"core:window", 79}, {"deep-link", 4},  {"opener", 3},
                        {"shell", 5},         {"updater", 4}};
  PermissionTable table = build_permission_table();
  // "core" defines no permissions of its own; TheDefaultSets shows that its only set refers to the
  // sets of the other core namespaces.
  EXPECT_TRUE(table.definitions.at("core").permissions.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    const NamespaceDefinitions& definitions = table.definitions.at(c.space);
    size_t allows = 0, denies = 0;
    for (const auto& [id, permission] : definitions.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // opener's "allow-default-urls" is a scope and not a per-command permission, so it falls
      // outside the pairing; TheDefaultSets checks it.
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(permission.scope) << id;
      // rfind with position 0 can only match at the start, so this is a starts-with test.
      if (id.rfind("allow-", 0) == 0) {
        ++allows;
        ASSERT_EQ(permission.commands_allow.size(), 1u);
        EXPECT_EQ("allow-" + hyphenated(permission.commands_allow[0]), id);
        EXPECT_TRUE(permission.commands_deny.empty());
      } else {
        ++denies;
        ASSERT_EQ(permission.commands_deny.size(), 1u);
        EXPECT_EQ("deny-" + hyphenated(permission.commands_deny[0]), id);
        EXPECT_TRUE(permission.commands_allow.empty());
        // substr(5) strips the five characters of "deny-", so "deny-emit-to" needs "allow-emit-to"
        // beside it.
        EXPECT_EQ(definitions.permissions.count("allow-" + id.substr(5)), 1u) << id;
      }
    }
    EXPECT_EQ(allows, c.commands);
    EXPECT_EQ(denies, c.commands);
    // Each namespace defines exactly one set, named "default", and its description is empty.
    ASSERT_EQ(definitions.sets.size(), 1u);
    EXPECT_EQ(definitions.sets.begin()->first, "default");
    EXPECT_EQ(definitions.sets.begin()->second.description, "");
  }
}

// The sets are compared as ordered lists, so their order matters as well as their contents; core's
// set names other namespaces' sets as "<namespace>:default".
TEST(PermissionDefinitions, TheDefaultSets) {
  PermissionTable table = build_permission_table();
  // Returns a copy of the list; at throws if the namespace or its default set is missing.
  auto set = [&](const char* space) { return table.definitions.at(space).sets.at("default").permissions; };
  using List = std::vector<std::string>;
  EXPECT_EQ(set("core"), (List{"core:path:default", "core:event:default", "core:window:default",
                               "core:webview:default", "core:app:default", "core:image:default",
                               "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(set("autostart"), (List{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(set("core:event"), (List{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(set("core:webview"), (List{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                       "allow-internal-toggle-devtools"}));
  EXPECT_EQ(set("core:app").size(), 8u);
  EXPECT_EQ(set("core:window").size(), 28u);
  EXPECT_EQ(set("core:menu").size(), 22u);
  EXPECT_EQ(set("core:tray").size(), 12u);
  EXPECT_EQ(set("deep-link"), (List{"allow-get-current"}));
  EXPECT_EQ(set("opener"), (List{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(set("shell"), (List{"allow-open"}));
  EXPECT_EQ(set("updater"), (List{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));

  // This permission grants no command by itself, only a scope whose allow entries are URL
  // patterns.
  const Permission& urls = table.definitions.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty() && urls.commands_deny.empty());
  ASSERT_TRUE(urls.scope);
  // The scope's allow list is converted to JSON so that it can be compared with a parsed literal.
  EXPECT_EQ(nlohmann::json(urls.scope->allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
}

}  // namespace
