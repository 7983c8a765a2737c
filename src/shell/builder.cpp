#include "shell/builder.h"

#include <unistd.h>


#include "common/fatal.h"

namespace ruri::shell {

Builder& Builder::plugin(std::unique_ptr<Plugin> service) {
  plugins_.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::arguments(std::vector<std::string> arguments) {
  arguments_ = std::move(arguments);
  return *this;
}

Status Builder::run(config::AppContext context) {
  std::shared_ptr<Platform> platform = make_platform();
  auto app = std::make_shared<App>(std::move(context), platform, std::move(arguments_), std::move(plugins_),
                                   std::move(command_handler_), std::move(window_event_handlers_));
  app->context().assets->setup_assets();
  // The services start before the display is opened, so that a second start hands
  // over and ends even where it has no display.
  Status services = app->initialize_plugins();
  if (!services) return services;
  Status connected = platform->initialize(app->context());
  if (!connected) return connected;

  // The first thing the event loop does: create the configured windows, then run the setup step.
  platform->post([app, setup = std::move(setup_)] {
    Status windows = app->create_windows();
    if (!windows) fatal("Failed to setup app: " + windows.error());
    if (setup) {
      Status done = setup(app->handle());
      if (!done) fatal("Failed to setup app: error encountered during setup hook: " + done.error());
    }
  });

  int code = platform->run_event_loop();
  // Worker, reader and update threads may still be running: end without unwinding.
  end_process(code);
}

}  // namespace ruri::shell
