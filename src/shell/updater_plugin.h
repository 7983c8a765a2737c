#pragma once
// The update facility as a service of the shell; the update thread uses it.

#include "shell/plugin.h"

namespace ruri::shell {

class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
};

}  // namespace ruri::shell
