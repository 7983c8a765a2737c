// The program with one start-up fault put in, chosen by RURI_FAULT:
//   "context": building the configuration fails;
//   "setup":   the setup step returns an error.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
  ruri::app::ProgramParts parts = ruri::app::release_parts();
  const char* fault = std::getenv("RURI_FAULT");
  std::string mode = fault ? fault : "";
  if (mode == "context") {
    parts.build_context = [](ruri::config::AssetTable) -> ruri::config::AppContext {
      throw std::runtime_error("the icon table is corrupt");
    };
  } else if (mode == "setup") {
    parts.setup = [](ruri::shell::AppHandle) -> ruri::Status {
      return ruri::make_error("the resource folder cannot be resolved");
    };
  }
  return ruri::app::run_program(std::vector<std::string>(argv, argv + argc), parts);
}
