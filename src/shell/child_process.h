#pragma once
// Child processes of named executables beside the program (sidecars).

#include "shell/plugin.h"

namespace ruri::shell {

class ChildProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
};

}  // namespace ruri::shell
