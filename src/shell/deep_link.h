#pragma once
// The link-scheme service: links of the program's scheme given on the command line.

#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace ruri::shell {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

class DeepLinkPlugin : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  Status initialize(AppHandle app) override;

  // The links the program was started with, if any.
  Result<std::optional<std::vector<std::string>>> get_current() const;
  // A later start's arguments: a qualifying link becomes the current links and is announced.
  void handle_cli_arguments(AppHandle app, const std::vector<std::string>& arguments);

 private:
  std::optional<std::vector<std::string>> current_;
};

}  // namespace ruri::shell
