#pragma once
// Telling, from the package bytes in memory, whether and how this platform can
// install a package, and writing its installer out.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace ruri::update {

enum class PackageKind { archive, program };

struct InstallerChoice {
  PackageKind kind = PackageKind::program;
  // For an archive: the installer entry, whose name is also its file name.
  uint64_t entry = 0;
  std::string name;
};

// Fails with "invalid updater binary format" for a package of no kind this
// platform installs (or an archive that does not read back whole and
// unambiguous), and with "binary for the current target not found in the
// archive" for an archive without an installer whose name can be written.
Result<InstallerChoice> choose_installer(const std::vector<uint8_t>& package);

// An installer written out into a new temporary folder of its own, kept there
// until it is started. Until then dropping it removes the folder with all in
// it, and so does the process's end (folders_at_end.h).
class WrittenInstaller {
 public:
  WrittenInstaller(std::filesystem::path folder, std::filesystem::path program)
      : folder_(std::move(folder)), program_(std::move(program)) {}
  WrittenInstaller(WrittenInstaller&& other) noexcept;
  WrittenInstaller& operator=(WrittenInstaller&&) = delete;
  ~WrittenInstaller();

  const std::filesystem::path& program() const { return program_; }
  // Starts the installer with `arguments` (program path excluded); from then on
  // the folder is the installer's, which runs from it. Fails once the process
  // has begun to end, and when the start fails; the folder is then removed
  // as before.
  Status start(const std::vector<std::string>& arguments);

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

// Writes the chosen installer out and checks that this system can start it, as
// far as that can be known without starting it. A failure leaves no folder.
Result<WrittenInstaller> write_out_installer(const std::vector<uint8_t>& package, const InstallerChoice& choice);

// All that can be known, before anything is stopped for it, of whether the
// package installs here: its installer is chosen, written out and checked. It
// stays written out for the start, so that nothing is left to write (or to fail
// for a disk that filled up meanwhile) once the sidecar has been ended.
Result<WrittenInstaller> check_installable(const std::vector<uint8_t>& package);

}  // namespace ruri::update
