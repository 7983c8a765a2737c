#include <cstdlib>
#include <fstream>
#include <system_error>

#include "config/app_context.h"
#include "shell/autostart.h"
#include "shell/command.h"
#include "shell/linux/autostart_entry.h"
#include "shell/platform.h"

namespace ruri::shell {
namespace linux_gtk {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string exec_argument(std::string_view argument) {
  std::string quoted;
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string_view::npos) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted += "\"";
  }
  std::string out;
  for (char c : quoted) {
    if (c == '%') out += "%%";  // a field code otherwise
    else out.push_back(c);
  }
  return out;
}

// The escapes of a desktop entry's string values.
std::string entry_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Status write_entry(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return make_error("failed to create " + path.parent_path().string() + ": " + error.message());
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return make_error("failed to write " + temporary.string());
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return make_error("failed to write " + path.string());
  }
  return {};
}

}  // namespace

std::filesystem::path autostart_entry_path(std::string_view identifier) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path folder;
  if (config && *config == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::filesystem::path(home ? home : "/") / ".config";
  }
  return folder / "autostart" / (std::string(identifier) + ".desktop");
}

std::string autostart_entry_text(std::string_view product_name, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  std::string exec = exec_argument(program.string());
  for (const std::string& argument : arguments) exec += " " + exec_argument(argument);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + entry_value(product_name) +
         "\nExec=" + entry_value(exec) + "\nStartupNotify=false\nTerminal=false\n";
}

}  // namespace linux_gtk

bool AutostartPlugin::handle_command(CommandRequest& request, std::string_view command,
                                     const std::vector<const config::ScopeGrant*>& scopes) {
  (void)scopes;
  const config::AppContext& context = request.app().context();
  std::filesystem::path entry = linux_gtk::autostart_entry_path(context.identifier);
  std::error_code error;
  if (command == "enable") {
    auto program = current_executable_path();
    if (!program) {
      request.reject(program.error());
      return true;
    }
    Status written = linux_gtk::write_entry(
        entry, linux_gtk::autostart_entry_text(context.product_name, program.value(), extra_arguments_));
    if (!written) request.reject(written.error());
    else request.resolve(nullptr);
    return true;
  }
  if (command == "disable") {
    std::filesystem::remove(entry, error);
    if (error) request.reject("failed to remove " + entry.string() + ": " + error.message());
    else request.resolve(nullptr);
    return true;
  }
  if (command == "is_enabled") {
    request.resolve(std::filesystem::is_regular_file(entry, error));
    return true;
  }
  return false;
}

}  // namespace ruri::shell
