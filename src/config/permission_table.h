#pragma once
// Which commands of the shell's own namespaces and of its plug-in services a
// page may call. Compiled in; the shell consults it for every page request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ruri::config {

// Where a calling page must come from: this program's own page, or a remote
// address that matches `remote_pattern` (a glob).
struct CommandOrigin {
  bool local = true;
  std::string remote_pattern;
};

struct CommandGrant {
  CommandOrigin origin;
  std::vector<std::string> windows;   // window-label glob patterns
  std::vector<std::string> webviews;  // web-view-label glob patterns
  std::optional<uint64_t> scope_id;
};

struct ScopeGrant {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<ScopeGrant> scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct NamespaceDefinitions {
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

struct PermissionTable {
  std::map<std::string, NamespaceDefinitions> definitions;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<uint64_t, ScopeGrant> command_scopes;
  std::map<std::string, ScopeGrant> global_scopes;
  bool app_commands_checked = false;
};

PermissionTable build_permission_table();

}  // namespace ruri::config
