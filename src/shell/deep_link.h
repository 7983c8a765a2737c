#pragma once
// The link-scheme service: a start whose only argument is a URL of one of the
// program's schemes carries a link; it is kept as the current links and announced.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace ruri::shell {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

class DeepLinkPlugin : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Takes the schemes from the configuration and reads the first start's arguments.
  Status initialize(AppHandle app) override;

  // The links the program was started with (or last handed), if any.
  Result<std::optional<std::vector<std::string>>> get_current() const;
  // A start's arguments (the program path first): a qualifying link becomes the
  // current links and is announced with "deep-link://new-url".
  void handle_cli_arguments(AppHandle app, const std::vector<std::string>& arguments);

 private:
  std::optional<std::string> qualifying_link(const std::vector<std::string>& arguments) const;

  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace ruri::shell
