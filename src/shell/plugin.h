#pragma once
// A plug-in service of the shell. Services start at shell start in the order
// they were added; a page reaches a service's commands as "plugin:<name>|<command>".

#include <string_view>

#include "common/result.h"
#include "config/permission_table.h"
#include "shell/app_handle.h"

namespace ruri::shell {

class CommandRequest;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once at shell start, before any window exists.
  virtual Status initialize(AppHandle app) {
    (void)app;
    return {};
  }
  // A granted command of this service; returns false when the service has no such command.
  virtual bool handle_command(CommandRequest& request, std::string_view command,
                              const std::vector<const config::ScopeGrant*>& scopes) {
    (void)request;
    (void)command;
    (void)scopes;
    return false;
  }
};

}  // namespace ruri::shell
