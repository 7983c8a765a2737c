#include "shell/process_list.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

namespace ruri::shell {
namespace {

// Reads at most `limit` bytes: a command line can be long, and only its start matters.
std::string read_small_file(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string csv_field(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    if (c != '\n') out += c;
  }
  return out + "\"";
}

bool ends_with_exe(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".exe";
}

// The Windows image name that a first argument gives, or nothing when it names
// no Windows program.
std::string windows_image_name(std::string_view first_argument) {
  size_t cut = first_argument.find_last_of("\\/");
  std::string_view last = cut == std::string_view::npos ? first_argument : first_argument.substr(cut + 1);
  // A Windows path, or a program file of the Windows kind wherever it lies.
  bool windows = first_argument.find('\\') != std::string_view::npos || ends_with_exe(last);
  return windows ? std::string(last) : std::string();
}

}  // namespace

// Image name: the Windows program that the first argument names (a program run
// by Wine), else the base name of the executable when it can be read, else the
// short command name; then the process id.
Result<std::string> process_list_csv() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return make_error("the process list cannot be read");
  std::string rows;
  while (dirent* entry = readdir(proc.get())) {
    std::string pid = entry->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    std::string base = "/proc/" + pid;
    std::string command_line = read_small_file(base + "/cmdline", 8192);
    std::string image = windows_image_name(std::string_view(command_line.c_str()));
    if (image.empty()) {
      std::error_code error;
      image = std::filesystem::read_symlink(base + "/exe", error).filename().string();
      if (error) image.clear();
    }
    if (image.empty()) {
      image = read_small_file(base + "/comm", 64);
      if (!image.empty() && image.back() == '\n') image.pop_back();
    }
    if (image.empty()) continue;  // ended while we looked
    rows += csv_field(image) + "," + csv_field(pid) + "\n";
  }
  return rows;
}

}  // namespace ruri::shell
