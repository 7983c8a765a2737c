/*
 * Builds the permission table of compiled-in command grants. Each namespace in kNamespaces gets an
 * allow- and a deny- permission per command plus a "default" set. "core" gets a default set that
 * only names other namespaces' sets, and all_definitions collects everything by namespace key.
 * Granting then resolves sets recursively down to permissions and writes each allowed command into
 * table.allowed under "plugin:<namespace>|<command>". The definitions must exist before any grant,
 * since every lookup throws std::logic_error for a missing name.
 */
#include "config/permission_table.h"

#include <initializer_list>
#include <stdexcept>

namespace ruri::config {
namespace {

// Links the shell execute grant to its scope entry in command_scopes.
constexpr uint64_t kExecuteScopeId = 1;

// The commands each namespace publishes, in the namespace's own order, and
// which of them its "default" set allows.
struct NamespaceCommands {
  const char* name;
  std::initializer_list<const char*> commands;
  std::initializer_list<const char*> default_commands;
};

// default_commands names commands from the same entry. Each becomes an "allow-" member of the
// default set, and grant_permission throws for a member that commands did not define. For example,
// opener's default allows open_url and reveal_item_in_dir but not open_path.
const NamespaceCommands kNamespaces[] = {
    {"autostart", {"enable", "disable", "is_enabled"}, {"enable", "disable", "is_enabled"}},
    {"core:app",
     {"version", "name", "toolkit_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows", "app_hide", "app_show", "default_window_icon", "exit",
      "fetch_data_store_identifiers", "remove_data_store", "set_app_theme", "set_dock_visibility"},
     {"version", "name", "toolkit_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"new", "from_bytes", "from_path", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "text",
      "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon",
      "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
      "popup"},
     {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "text",
      "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon",
      "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
      "popup"}},
    {"core:path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
      "create_webview_window", "webview_close", "webview_show", "webview_hide", "set_webview_size",
      "set_webview_position", "set_webview_focus", "set_webview_zoom", "set_webview_background_color",
      "set_webview_auto_resize", "reparent", "print", "clear_all_browsing_data"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {// the queries of a window and of the monitors, and the maximize toggle
      "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
      "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "activity_name", "scene_identifier", "internal_toggle_maximize",
      // what changes a window
      "create", "center", "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
      "set_closable", "set_title", "maximize", "unmaximize", "toggle_maximize", "minimize", "unminimize", "show",
      "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top",
      "set_always_on_bottom", "set_visible_on_all_workspaces", "set_content_protected", "set_size", "set_min_size",
      "set_max_size", "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen",
      "set_focus", "set_focusable", "set_enabled", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible",
      "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "start_dragging",
      "start_resize_dragging", "set_badge_count", "set_badge_label", "set_overlay_icon", "set_progress_bar",
      "set_icon", "set_title_bar_style", "set_theme", "set_background_color", "set_traffic_light_position"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
      "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "activity_name", "scene_identifier", "internal_toggle_maximize"}},
    {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
    {"opener", {"open_url", "reveal_item_in_dir", "open_path"}, {"open_url", "reveal_item_in_dir"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
    {"updater",
     {"check", "download", "install", "download_and_install"},
     {"check", "download", "install", "download_and_install"}},
};

// The sub-namespaces whose "default" sets the set of "core" joins, in its order.
const char* const kCoreMembers[] = {"core:path",  "core:event",     "core:window", "core:webview", "core:app",
                                    "core:image", "core:resources", "core:menu",   "core:tray"};

// Permission identifiers use hyphens while command keys keep underscores: "remove_at" gives
// "allow-remove-at", but the command stays "remove_at".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// The identifier is copied before the permission is moved. emplace keeps the first permission for
// an identifier and ignores any later duplicate.
void add_permission(NamespaceDefinitions& definitions, Permission permission) {
  std::string id = permission.identifier;
  definitions.permissions.emplace(std::move(id), std::move(permission));
}

// The allow- permission lists the command in commands_allow, the deny- one lists it in the other
// command list, and neither has a scope. Granting a deny- permission would add nothing, since
// grant_permission reads only commands_allow.
NamespaceDefinitions namespace_definitions(const NamespaceCommands& source) {
  NamespaceDefinitions definitions;
  PermissionSet set{"default", "", {}};
  for (const char* command : source.commands) {
    add_permission(definitions, Permission{"allow-" + hyphenated(command), {command}, {}, std::nullopt});
    add_permission(definitions, Permission{"deny-" + hyphenated(command), {}, {command}, std::nullopt});
  }
  for (const char* command : source.default_commands) set.permissions.push_back("allow-" + hyphenated(command));
  // Only opener gets a scope-only permission, allowing mailto:, tel:, http: and https: URLs, and
  // its default set includes it. Granting it writes nothing to table.allowed, because it lists no
  // commands.
  if (std::string_view(source.name) == "opener") {
    ScopeGrant urls;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
      urls.allow.push_back(nlohmann::json{{"url", pattern}});
    }
    add_permission(definitions, Permission{"allow-default-urls", {}, {}, std::move(urls)});
    set.permissions.push_back("allow-default-urls");
  }
  definitions.sets.emplace("default", std::move(set));
  return definitions;
}

// Keys are namespace names such as "core:window", plus the extra "core". Its default set lists
// members like "core:path:default" and defines no permissions of its own.
std::map<std::string, NamespaceDefinitions> all_definitions() {
  std::map<std::string, NamespaceDefinitions> definitions;
  for (const NamespaceCommands& source : kNamespaces) definitions.emplace(source.name, namespace_definitions(source));
  NamespaceDefinitions core;
  PermissionSet set{"default", "", {}};
  for (const char* member : kCoreMembers) set.permissions.push_back(std::string(member) + ":default");
  core.sets.emplace("default", std::move(set));
  definitions.emplace("core", std::move(core));
  return definitions;
}

// The name a page uses for a namespace: the shell's own namespaces lose "core:".
std::string command_namespace(std::string_view definitions_key) {
  // Example: "core:window" gives "window", while "autostart" and "core" itself stay as they are.
  if (definitions_key.substr(0, 5) == "core:") definitions_key.remove_prefix(5);
  return std::string(definitions_key);
}

const NamespaceDefinitions& definitions_of(const std::map<std::string, NamespaceDefinitions>& all,
                                           const std::string& name) {
  auto found = all.find(name);
  if (found == all.end()) throw std::logic_error("no permission definitions for " + name);
  return found->second;
}

// Each command the permission allows gets one grant for local origins in every window ("*"),
// carrying scope_id.
void grant_permission(const std::map<std::string, NamespaceDefinitions>& all, const std::string& namespace_key,
                      const std::string& identifier, std::optional<uint64_t> scope_id, PermissionTable& table) {
  const NamespaceDefinitions& definitions = definitions_of(all, namespace_key);
  auto permission = definitions.permissions.find(identifier);
  if (permission == definitions.permissions.end()) {
    throw std::logic_error("no permission " + namespace_key + ":" + identifier);
  }
  for (const std::string& command : permission->second.commands_allow) {
    CommandGrant grant;
    grant.origin.local = true;
    grant.windows = {"*"};
    grant.scope_id = scope_id;
    // The assignment replaces any earlier grant under this key. Example:
    // allow-internal-toggle-maximize in "core:window" writes
    // "plugin:window|internal_toggle_maximize".
    table.allowed["plugin:" + command_namespace(namespace_key) + "|" + command] = {grant};
  }
}

// Resolves a set, following members that name another namespace's set.
void grant_set(const std::map<std::string, NamespaceDefinitions>& all, const std::string& namespace_key,
               const std::string& set_name, PermissionTable& table) {
  // A missing namespace or set name throws std::logic_error, so a misspelt member in the tables
  // fails the whole table build.
  const NamespaceDefinitions& definitions = definitions_of(all, namespace_key);
  auto set = definitions.sets.find(set_name);
  if (set == definitions.sets.end()) throw std::logic_error("no permission set " + namespace_key + ":" + set_name);
  for (const std::string& member : set->second.permissions) {
    // Splitting at the last colon handles nested keys: "core:path:default" becomes namespace
    // "core:path" and set "default". A member without a colon, like "allow-open", is a permission
    // of the current namespace.
    size_t colon = member.rfind(':');
    if (colon == std::string::npos) {
      grant_permission(all, namespace_key, member, std::nullopt, table);
    } else {
      grant_set(all, member.substr(0, colon), member.substr(colon + 1), table);
    }
  }
}

}  // namespace

// Grants, in order, core's default set (which pulls in the nine core sub-namespace defaults),
// autostart's default set and shell's allow-execute bound to kExecuteScopeId. The deep-link,
// opener and updater definitions are built, but none of their permissions is granted here.
PermissionTable build_permission_table() {
  PermissionTable table;
  table.definitions = all_definitions();
  grant_set(table.definitions, "core", "default", table);
  grant_set(table.definitions, "autostart", "default", table);
  grant_permission(table.definitions, "shell", "allow-execute", kExecuteScopeId, table);

  ScopeGrant execute;
  // The execute scope allows just this sidecar, the same path as the bundle's external executable.
  execute.allow.push_back(nlohmann::json{{"name", "binaries/vedod-ezar-ezuv"}, {"sidecar", true}});
  table.command_scopes.emplace(kExecuteScopeId, std::move(execute));
  table.app_commands_checked = false;
  return table;
}

}  // namespace ruri::config
