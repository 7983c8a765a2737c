#include "app/setup.h"

#include <memory>

#include "app/dashboard.h"
#include "config/app_context.h"

namespace ruri::app {

Status setup_app(shell::AppHandle app) {
  std::string version = app.context().package.version.to_string();
  app.manage(std::make_shared<Dashboard>(first_snapshot(version)));
  return {};
}

}  // namespace ruri::app
