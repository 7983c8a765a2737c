#pragma once
// Whether a page may run a command: the page's origin, the window's label and
// the compiled-in permission table decide.

#include <string>
#include <string_view>
#include <vector>

#include "config/permission_table.h"

namespace ruri::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Glob match in which "*" stands for any run of characters and "?" for one.
bool glob_match(std::string_view pattern, std::string_view text);

struct CommandCaller {
  bool local = false;
  std::string url;           // the page's address
  std::string window_label;
  std::string webview_label;
};

struct PermissionVerdict {
  bool granted = false;
  // The scopes of the applying grants, then the namespace's global scope.
  std::vector<const config::ScopeGrant*> scopes;
};

// Checks a command text ("plugin:<namespace>|<command>", or one of the program's
// own names) byte for byte against the table's denied and allowed grants.
PermissionVerdict check_command(const config::PermissionTable& table, std::string_view command,
                                const CommandCaller& caller);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace ruri::shell
