// The platform pieces that the portable shell refers to, for fuzz targets that
// run a shell without a desktop. Routing a page's message never reaches them,
// so each ends the run loudly if it is reached after all.

#include <cstdio>
#include <cstdlib>

#include "shell/opener.h"
#include "shell/platform.h"
#include "shell/restart.h"

namespace ruri::shell {
namespace {

[[noreturn]] void unexpected(const char* what) {
  std::fprintf(stderr, "a shell without a desktop was asked to %s\n", what);
  std::abort();
}

}  // namespace

Status OpenerPlugin::open_url(std::string_view) const { unexpected("open a link"); }
void restart_process(const std::vector<std::string>&) { unexpected("restart"); }
Result<std::filesystem::path> current_executable_path() { unexpected("find its own executable"); }

}  // namespace ruri::shell
