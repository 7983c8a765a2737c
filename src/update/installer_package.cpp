#include "update/installer_package.h"

#include <limits.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "common/folder_registry.h"
#include "common/folders_at_end.h"
#include "shell/installer_check.h"
#include "shell/installer_start.h"

namespace ruri::update {
namespace {

constexpr const char* kInvalidFormat = "invalid updater binary format";
constexpr const char* kNoInstaller = "binary for the current target not found in the archive";

bool starts_with(const std::vector<uint8_t>& bytes, std::string_view head) {
  return bytes.size() >= head.size() &&
         std::equal(head.begin(), head.end(), bytes.begin(), [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

bool is_archive(const std::vector<uint8_t>& bytes) {
  return starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06") || starts_with(bytes, "PK\x07\x08");
}

// A name that becomes one new file directly inside the folder. Entries in
// subfolders are never the installer, which also keeps every write inside it.
bool writable_name(std::string_view name) {
  return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

using Archive = std::unique_ptr<zip_t, int (*)(zip_t*)>;
using ArchiveFile = std::unique_ptr<zip_file_t, int (*)(zip_file_t*)>;

// Reads the archive's directory from the bytes in place; nothing is copied.
Result<Archive> open_archive(const std::vector<uint8_t>& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return make_error(kInvalidFormat);
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return make_error(kInvalidFormat);
  }
  return Archive(archive, [](zip_t* a) {
    zip_discard(a);
    return 0;
  });
}

// Passes each piece of the entry's contents to `take`, which returns false to
// stop. Reading to the end checks the entry's CRC.
template <class Take>
Status read_entry(zip_t* archive, uint64_t index, Take&& take) {
  ArchiveFile file(zip_fopen_index(archive, index, 0), zip_fclose);
  if (!file) return make_error(kInvalidFormat);
  std::vector<uint8_t> buffer(64 * 1024);
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return make_error(kInvalidFormat);
    if (n == 0) return {};
    Status taken = take(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    if (!taken) return taken;
  }
}

Result<InstallerChoice> choose_archive_entry(const std::vector<uint8_t>& package) {
  auto archive = open_archive(package);
  if (!archive) return make_error(archive.error());
  zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  if (count < 0) return make_error(kInvalidFormat);

  // Two entries of one name make it unclear which one is meant.
  std::set<std::string_view> names;
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive->get(), static_cast<uint64_t>(index), ZIP_FL_ENC_RAW);
    if (!name || !names.insert(name).second) return make_error(kInvalidFormat);
  }

  for (zip_int64_t index = 0; index < count; ++index) {
    auto entry = static_cast<uint64_t>(index);
    std::string name = zip_get_name(archive->get(), entry, 0);
    if (!writable_name(name)) continue;
    std::vector<uint8_t> head;
    // The head tells a program; the rest is read too, so that an entry that
    // does not unpack whole is found now and not after the core sidecar ended.
    Status read = read_entry(archive->get(), entry, [&](std::span<const uint8_t> piece) -> Status {
      size_t wanted = shell::kProgramHeadBytes - std::min(head.size(), shell::kProgramHeadBytes);
      head.insert(head.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(std::min(wanted, piece.size())));
      return {};
    });
    if (!read) return make_error(read.error());
    if (shell::looks_like_native_program(head)) return InstallerChoice{PackageKind::archive, entry, name};
  }
  return make_error(kNoInstaller);
}

}  // namespace

Result<InstallerChoice> choose_installer(const std::vector<uint8_t>& package) {
  if (is_archive(package)) return choose_archive_entry(package);
  // The installer of a Linux build is a program of its own: an ELF file or a script.
  if (shell::looks_like_native_program(std::span<const uint8_t>(package.data(), std::min(package.size(), shell::kProgramHeadBytes))))
    return InstallerChoice{PackageKind::program, 0, "installer"};
  return make_error(kInvalidFormat);
}

WrittenInstaller::WrittenInstaller(WrittenInstaller&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), program_(std::move(other.program_)) {}

WrittenInstaller::~WrittenInstaller() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  // Only once it is gone: an end meanwhile removes it too.
  (void)folders_at_end().take_out(folder_);
}

Status WrittenInstaller::start(const std::vector<std::string>& arguments) {
  // Out of the end's folders before the start, so that an end during the
  // start does not remove what the installer runs from.
  if (!folders_at_end().take_out(folder_)) return make_error("the program is ending");
  Status started = shell::start_program(program_, arguments);
  if (!started) return started;
  folder_.clear();
  return {};
}

namespace {

Status write_installer(const std::vector<uint8_t>& package, const InstallerChoice& choice,
                       const std::filesystem::path& path) {
  auto file = shell::NewFile::create(path, true);
  if (!file) return make_error(file.error());
  if (choice.kind == PackageKind::program) {
    Status written = file->write(package);
    if (!written) return make_error(written.error());
  } else {
    auto archive = open_archive(package);
    if (!archive) return make_error(archive.error());
    Status written = read_entry(archive->get(), choice.entry, [&](std::span<const uint8_t> piece) { return file->write(piece); });
    if (!written) return make_error(written.error());
  }
  return file->finish();
}

}  // namespace

Result<WrittenInstaller> write_out_installer(const std::vector<uint8_t>& package, const InstallerChoice& choice) {
  auto folder = folders_at_end().make(shell::make_temp_folder);
  if (!folder) return make_error(folder.error());
  WrittenInstaller installer(folder.value(), folder.value() / choice.name);
  Status written = write_installer(package, choice, installer.program());
  if (!written) return make_error(written.error());
  Status startable = shell::check_startable(installer.program());
  if (!startable) return make_error(startable.error());
  return installer;
}

Result<WrittenInstaller> check_installable(const std::vector<uint8_t>& package) {
  auto choice = choose_installer(package);
  if (!choice) return make_error(choice.error());
  return write_out_installer(package, choice.value());
}

}  // namespace ruri::update
