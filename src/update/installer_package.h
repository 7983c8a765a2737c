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

// An installer written out into a new temporary folder of its own. Dropping it
// removes the folder with all in it, unless it is kept for the started installer.
class WrittenInstaller {
 public:
  WrittenInstaller(std::filesystem::path folder, std::filesystem::path program)
      : folder_(std::move(folder)), program_(std::move(program)) {}
  WrittenInstaller(WrittenInstaller&& other) noexcept;
  WrittenInstaller& operator=(WrittenInstaller&&) = delete;
  ~WrittenInstaller();

  const std::filesystem::path& program() const { return program_; }
  void keep() { folder_.clear(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

// Writes the chosen installer out and checks that this system can start it, as
// far as that can be known without starting it. A failure leaves no folder.
Result<WrittenInstaller> write_out_installer(const std::vector<uint8_t>& package, const InstallerChoice& choice);

// All that can be known, before anything is stopped for it, of whether the
// package installs here: its installer is chosen, written out and checked, and
// the folder removed again, so that nothing is left however the program ends.
Result<InstallerChoice> check_installable(const std::vector<uint8_t>& package);

}  // namespace ruri::update
