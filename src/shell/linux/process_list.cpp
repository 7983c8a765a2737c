#include "shell/process_list.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace ruri::shell {
namespace {

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string csv_field(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    if (c != '\n') out += c;
  }
  return out + "\"";
}

}  // namespace

// Image name: the base name of the executable when it can be read, else the
// short command name; then the process id.
Result<std::string> process_list_csv() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return make_error("the process list cannot be read");
  std::string rows;
  while (dirent* entry = readdir(proc.get())) {
    std::string pid = entry->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    std::string base = "/proc/" + pid;
    std::error_code error;
    std::string image = std::filesystem::read_symlink(base + "/exe", error).filename().string();
    if (error || image.empty()) {
      image = read_small_file(base + "/comm");
      if (!image.empty() && image.back() == '\n') image.pop_back();
    }
    if (image.empty()) continue;  // ended while we looked
    rows += csv_field(image) + "," + csv_field(pid) + "\n";
  }
  return rows;
}

}  // namespace ruri::shell
