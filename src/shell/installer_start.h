#pragma once
// What installing a downloaded update needs of the system: a private temporary
// folder, writing the installer into it, and starting a program that outlives us.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace ruri::shell {

// A new folder that only this user can reach.
Result<std::filesystem::path> make_temp_folder();

// A new file (never one that exists) written in pieces; `executable` makes it
// runnable by this user only. Dropped without `finish`, the file is left as far
// as it was written.
class NewFile {
 public:
  static Result<NewFile> create(const std::filesystem::path& path, bool executable);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  Status write(std::span<const uint8_t> bytes);
  Status finish();

 private:
  NewFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// Starts `program` with `arguments` (program path excluded), holding only the
// three standard streams; nobody waits for it.
Status start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace ruri::shell
