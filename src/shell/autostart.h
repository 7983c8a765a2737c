#pragma once
// Start at logon: switched only when asked, with no extra start arguments.

#include <string>
#include <string_view>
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

// The platform's start-at-logon entry for the program with this identifier.
Status write_start_at_logon_entry(std::string_view identifier, std::string_view product_name,
                                  const std::vector<std::string>& extra_arguments);
Status remove_start_at_logon_entry(std::string_view identifier);
bool start_at_logon_entry_exists(std::string_view identifier);

}  // namespace ruri::shell
