#pragma once
// Program start: assembles the shell and runs it.

#include <functional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "shell/app.h"

namespace ruri::app {

struct ProgramParts {
  std::function<config::AppContext(config::AssetTable)> build_context = config::build_app_context;
  shell::SetupHook setup;
};

// The program's parts as released.
ProgramParts release_parts();

// Runs the program; returns the process's exit code only where the shell never ran.
int run_program(std::vector<std::string> arguments, ProgramParts parts);

}  // namespace ruri::app
