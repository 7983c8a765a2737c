#include "app/links.h"

namespace ruri::app {

void handle_second_instance(shell::AppHandle app, std::vector<std::string> arguments, std::string working_directory) {
  (void)app;
  (void)arguments;
  (void)working_directory;
}

}  // namespace ruri::app
