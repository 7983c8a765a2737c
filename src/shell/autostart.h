#pragma once
// Start at logon: switched only when asked, with no extra start arguments.

#include <string>
#include <vector>

#include "shell/plugin.h"

namespace ruri::shell {

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> extra_arguments = {}) : extra_arguments_(std::move(extra_arguments)) {}
  std::string_view name() const override { return "autostart"; }

  // "enable", "disable" and "is_enabled".
  bool handle_command(CommandRequest& request, std::string_view command,
                      const std::vector<const config::ScopeGrant*>& scopes) override;

 protected:
  std::vector<std::string> extra_arguments_;
};

}  // namespace ruri::shell
