#pragma once
// One instance per user: a second start hands its arguments and working
// directory to the running instance and ends.

#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace ruri::shell {

class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(AppHandle app, std::vector<std::string> arguments, std::string working_directory)>;

  explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

 protected:
  Callback callback_;
};

}  // namespace ruri::shell
