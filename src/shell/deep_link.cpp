#include "shell/deep_link.h"

namespace ruri::shell {

Status DeepLinkPlugin::initialize(AppHandle app) {
  (void)app;
  return {};
}

Result<std::optional<std::vector<std::string>>> DeepLinkPlugin::get_current() const { return current_; }

void DeepLinkPlugin::handle_cli_arguments(AppHandle app, const std::vector<std::string>& arguments) {
  (void)app;
  (void)arguments;
}

}  // namespace ruri::shell
