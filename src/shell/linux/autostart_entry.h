#pragma once
// The XDG autostart entry that starts the program at logon.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ruri::shell::linux_gtk {

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (~/.config when unset).
std::filesystem::path autostart_entry_path(std::string_view identifier);

// The entry's text; the program and its arguments quoted as the desktop entry
// format wants them in Exec.
std::string autostart_entry_text(std::string_view product_name, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments);

}  // namespace ruri::shell::linux_gtk
