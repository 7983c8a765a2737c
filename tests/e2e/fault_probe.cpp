// The program with one start-up fault put in, chosen by RURI_FAULT:
//   "context":      building the configuration fails;
//   "setup":        the setup step returns an error;
//   "escape":       an exception escapes a main-loop callback (as a thread that
//                   cannot be started at the thread limit does);
//   "early-signal": SIGTERM comes while the configuration is built, before the
//                   shell or the sidecar exists;
//   "held-lines":   after the setup step, 300 numbered diagnostic lines are
//                   written ("[zader-odor] held line N"), and then the file
//                   named by RURI_PROBE_READY is made.
#include <signal.h>

#include <fstream>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/program.h"
#include "common/diagnostics.h"

int main(int argc, char** argv) {
  ruri::app::ProgramParts parts = ruri::app::release_parts();
  const char* fault = std::getenv("RURI_FAULT");
  std::string mode = fault ? fault : "";
  if (mode == "context") {
    parts.build_context = [](ruri::config::AssetTable) -> ruri::config::AppContext {
      throw std::runtime_error("the icon table is corrupt");
    };
  } else if (mode == "escape") {
    parts.setup = [](ruri::shell::AppHandle) -> ruri::Status {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "failed to start the hand-over thread");
    };
  } else if (mode == "early-signal") {
    parts.build_context = [](ruri::config::AssetTable assets) {
      ::raise(SIGTERM);
      return ruri::config::build_app_context(std::move(assets));
    };
  } else if (mode == "held-lines") {
    parts.setup = [setup = parts.setup](ruri::shell::AppHandle app) -> ruri::Status {
      ruri::Status done = setup(app);
      for (int i = 0; i < 300; ++i) ruri::write_stderr("[zader-odor] held line " + std::to_string(i) + "\n");
      if (const char* ready = std::getenv("RURI_PROBE_READY")) std::ofstream(ready) << "ready\n";
      return done;
    };
  } else if (mode == "setup") {
    parts.setup = [](ruri::shell::AppHandle) -> ruri::Status {
      return ruri::make_error("the resource folder cannot be resolved");
    };
  }
  return ruri::app::run_program(std::vector<std::string>(argv, argv + argc), parts);
}
