/*
 * Hands the start arguments and the release parts to run_program and returns its exit code.
 */
#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return ruri::app::run_program(std::move(arguments), ruri::app::release_parts());
}
