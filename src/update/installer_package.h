#pragma once
// Telling, from the package bytes in memory, whether and how this platform can
// install a package, and writing its installer out when the time comes.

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

// Writes the chosen installer into `folder` and returns its path.
Result<std::filesystem::path> write_installer(const std::vector<uint8_t>& package, const InstallerChoice& choice,
                                              const std::filesystem::path& folder);

}  // namespace ruri::update
