#pragma once
// What installing a downloaded update needs of the system: a private temporary
// folder, writing a file into it, and starting a program that outlives us.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace ruri::shell {

// A new folder that only this user can reach.
Result<std::filesystem::path> make_temp_folder();

// Writes `bytes` to `path`; `executable` makes it runnable by this user only.
Status write_file(const std::filesystem::path& path, const std::string& bytes, bool executable);

// Whether the file at `path` starts like a program this system can run.
bool looks_like_native_program(const std::filesystem::path& path);

// Starts `program` with `arguments` (program path excluded); nobody waits for it.
Status start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace ruri::shell
