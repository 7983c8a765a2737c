/*
 * Answers the three start-at-logon commands for this program's identifier. Any other command name
 * returns false and leaves the request unanswered; every handled command resolves or rejects it.
 */
#include "shell/autostart.h"

#include "config/app_context.h"
#include "shell/command.h"

namespace ruri::shell {

bool AutostartPlugin::handle_command(CommandRequest& request, std::string_view command,
                                     const std::vector<const config::ScopeGrant*>& scopes) {
  (void)scopes;
  const config::AppContext& context = request.app().context();
  Status done;
  if (command == "enable") {
    done = write_start_at_logon_entry(context.identifier, context.product_name, extra_arguments_);
  } else if (command == "disable") {
    done = remove_start_at_logon_entry(context.identifier);
  } else if (command == "is_enabled") {
    // Resolves with whether the entry exists, as a bool.
    request.resolve(start_at_logon_entry_exists(context.identifier));
    return true;
  } else {
    return false;
  }
  // enable and disable resolve with null on success, or reject with the error text.
  if (done) request.resolve(nullptr);
  else request.reject(done.error());
  return true;
}

}  // namespace ruri::shell
