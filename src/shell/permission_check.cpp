/*
 * Decides whether a caller may run a command. The exact command text is checked first against the
 * denied grants: any grant whose origin fits the caller refuses the command. It is then checked
 * against the allowed grants, where a grant applies when its origin fits and the caller's webview
 * or window label matches one of its patterns. Each applying grant contributes its scope, and
 * plugin commands also get their namespace's global scope.
 */
#include "shell/permission_check.h"

#include <algorithm>

namespace ruri::shell {
namespace {

bool origin_matches(const config::CommandGrant& grant, const CommandCaller& caller) {
  // A local grant fits only local callers; a remote grant fits only remote callers whose URL
  // matches its pattern.
  if (grant.origin.local) return caller.local;
  return !caller.local && glob_match(grant.origin.remote_pattern, caller.url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, label); });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear in practice, never exponential.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PermissionVerdict check_command(const config::PermissionTable& table, std::string_view command,
                                const CommandCaller& caller) {
  PermissionVerdict verdict;
  std::string key(command);
  auto denied = table.denied.find(key);
  if (denied != table.denied.end()) {
    for (const config::CommandGrant& grant : denied->second) {
      // A deny ignores window and webview labels, so a fitting deny overrides every allow.
      if (origin_matches(grant, caller)) return verdict;
    }
  }
  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return verdict;
  for (const config::CommandGrant& grant : allowed->second) {
    if (!origin_matches(grant, caller)) continue;
    if (!any_matches(grant.webviews, caller.webview_label) && !any_matches(grant.windows, caller.window_label)) {
      continue;
    }
    verdict.granted = true;
    if (grant.scope_id) {
      auto scope = table.command_scopes.find(*grant.scope_id);
      if (scope != table.command_scopes.end()) verdict.scopes.push_back(&scope->second);
    }
  }
  // For "plugin:fs|read" the global scope looked up is the one for "fs"; a command without '|'
  // uses all of its rest as the name.
  if (verdict.granted && command.substr(0, kPluginPrefix.size()) == kPluginPrefix) {
    std::string_view rest = command.substr(kPluginPrefix.size());
    auto global = table.global_scopes.find(std::string(rest.substr(0, rest.find('|'))));
    if (global != table.global_scopes.end()) verdict.scopes.push_back(&global->second);
  }
  return verdict;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace ruri::shell
