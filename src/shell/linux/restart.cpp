#include "shell/restart.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ruri::shell {

void restart_process(const std::vector<std::string>& arguments) {
  std::vector<std::string> texts = arguments;
  if (texts.empty()) texts.push_back("/proc/self/exe");
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new start takes the single-instance lock and its socket afresh.
  ::close_range(3, ~0U, 0);
  ::execv("/proc/self/exe", argv.data());
  std::_Exit(1);
}

}  // namespace ruri::shell
