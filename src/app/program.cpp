/*
 * Starts the program. It installs the terminate handler, catches session-end signals and assembles
 * the shell builder with its plugins, command dispatcher, window handler and setup step. It then
 * builds the app context on a thread with an 8 MiB stack and runs the shell with that context.
 * ProgramParts lets a caller replace the context builder and the setup hook, and release_parts
 * supplies setup_app. A context that fails to build, or a run that returns, ends the process
 * through fatal.
 */
#include "app/program.h"

#include <exception>
#include <optional>

#include "app/commands.h"
#include "app/links.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "common/fatal.h"
#include "shell/autostart.h"
#include "shell/builder.h"
#include "shell/child_process.h"
#include "shell/deep_link.h"
#include "shell/opener.h"
#include "shell/session_end.h"
#include "shell/single_instance.h"
#include "shell/thread.h"
#include "shell/updater_plugin.h"

namespace ruri::app {

namespace {
constexpr size_t kConfigurationStackSize = 8 * 1024 * 1024;
constexpr const char* kConfigurationThreadName = "generate-context";
}  // namespace

ProgramParts release_parts() {
  ProgramParts parts;
  parts.setup = setup_app;
  return parts;
}

int run_program(std::vector<std::string> arguments, ProgramParts parts) {
  install_terminate_handler();
  // Caught from the start; until the setup step runs, a signal ends the process at once.
  shell::catch_session_end_signals();
  shell::Builder builder;
  builder.arguments(arguments)
      .plugin(std::make_unique<shell::SingleInstancePlugin>(handle_second_instance))
      .plugin(std::make_unique<shell::ChildProcessPlugin>())
      .plugin(std::make_unique<shell::DeepLinkPlugin>())
      .plugin(std::make_unique<shell::AutostartPlugin>())
      .plugin(std::make_unique<shell::UpdaterPlugin>())
      .plugin(std::make_unique<shell::OpenerPlugin>(true))
      .invoke_handler(dispatch_command)
      .on_window_event(handle_window_event)
      .setup([setup = std::move(parts.setup)](shell::AppHandle app) -> Status {
        // From the setup step on the sidecar may run: the session's end ends the program as Quit does.
        shell::on_session_end([app] { quit_on_session_end(app); });
        // Parts without a setup hook still run, with an empty, successful status.
        return setup ? setup(app) : Status{};
      });

  std::optional<config::AppContext> context;
  bool failed = false;
  // The lambda captures the locals by reference; this holds because the thread is joined before
  // `failed` or `context` is read.
  auto thread = shell::spawn_thread(kConfigurationThreadName, kConfigurationStackSize, [&] {
    try {
      context = parts.build_context(config::embedded_asset_table());
    } catch (const FatalError&) {
      failed = true;  // its message is written already
    } catch (const std::exception& e) {
      write_stderr(std::string("the configuration thread failed: ") + e.what() + "\n");
      failed = true;
    } catch (...) {
      write_stderr("the configuration thread failed\n");
      failed = true;
    }
  });
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error());
  thread.value()->join();
  // Also covers a build that returned without setting the context.
  if (failed || !context) fatal("the generated context failed during its creation");

  // If run returns, the program ends through fatal with the error text of its status.
  Status ran = builder.run(std::move(*context));
  fatal("error while running the Rorav Ruri app: " + ran.error());
}

}  // namespace ruri::app
