/*
 * Writes, removes and checks the Linux autostart desktop entry for the running program. The entry
 * lives under $XDG_CONFIG_HOME/autostart when that variable holds an absolute path, and otherwise
 * under $HOME/.config/autostart. Its Exec line quotes the program path and each argument for the
 * Exec field, then escapes the whole line as a string value. write_entry writes a .tmp sibling
 * first and renames it over the entry.
 */
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "shell/autostart.h"
#include "shell/linux/autostart_entry.h"
#include "shell/platform.h"

namespace ruri::shell {
namespace linux_gtk {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Quoting works in two layers. An argument that is empty or holds a reserved character is wrapped
// in double quotes, with quote, backquote, dollar and backslash escaped. Then every percent sign
// is doubled so it is not read as a field code. Example: 50% off has a space, so it becomes "50%
// off" in quotes and then "50%% off".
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

// The parent folders are created first, so an account without an autostart folder still works. The
// temporary file is renamed over the entry so an existing entry is replaced whole, and it is
// removed if the rename fails. A stream that failed to open also fails the flush check.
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
  // A relative or empty XDG_CONFIG_HOME is ignored, and with no HOME either the folder falls back
  // to /.config.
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

Status write_start_at_logon_entry(std::string_view identifier, std::string_view product_name,
                                  const std::vector<std::string>& extra_arguments) {
  auto program = current_executable_path();
  if (!program) return make_error(program.error());
  return linux_gtk::write_entry(linux_gtk::autostart_entry_path(identifier),
                                linux_gtk::autostart_entry_text(product_name, program.value(), extra_arguments));
}

Status remove_start_at_logon_entry(std::string_view identifier) {
  std::filesystem::path entry = linux_gtk::autostart_entry_path(identifier);
  std::error_code error;
  // std::filesystem::remove reports no error for a missing file, so removing an absent entry
  // succeeds.
  std::filesystem::remove(entry, error);
  if (error) return make_error("failed to remove " + entry.string() + ": " + error.message());
  return {};
}

bool start_at_logon_entry_exists(std::string_view identifier) {
  std::error_code error;
  // Any error, such as an unreadable folder, counts as no entry.
  return std::filesystem::is_regular_file(linux_gtk::autostart_entry_path(identifier), error);
}

}  // namespace ruri::shell
