#pragma once
// Assembles the shell: plug-in services in order, the command handler, the
// window-event handlers and the setup step; then runs it.

#include <memory>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "shell/app.h"

namespace ruri::shell {

class Builder {
 public:
  Builder() = default;

  Builder& plugin(std::unique_ptr<Plugin> service);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHook hook);
  Builder& arguments(std::vector<std::string> arguments);

  // Builds the shell and runs its event loop for the rest of the process's
  // life; returns only with the error that kept the shell from being built.
  Status run(config::AppContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  std::vector<WindowEventHandler> window_event_handlers_;
  SetupHook setup_;
  std::vector<std::string> arguments_;
};

}  // namespace ruri::shell
