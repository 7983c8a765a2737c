#pragma once
// What installing a downloaded update needs of the system: a private temporary
// folder, writing the installer into it, and starting a program that outlives us.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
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

// Whether a file that starts with `head` is of a kind of program this system runs.
bool looks_like_native_program(std::span<const uint8_t> head);
// The number of first bytes that `looks_like_native_program` needs.
inline constexpr size_t kProgramHeadBytes = 4;

// Whether the installer at `program` can be started here, as far as that can be
// known without starting it: that its file system allows running programs, that
// this user may run it, that it is a program for this machine, and the same of
// every interpreter it names. The failure names the file at fault.
Status check_startable(const std::filesystem::path& program);

// Starts `program` with `arguments` (program path excluded), holding only the
// three standard streams; nobody waits for it.
Status start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace ruri::shell
