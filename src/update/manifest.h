#pragma once
// The release manifest that the update endpoint answers with, and choosing the
// package for this platform from it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/semver.h"

namespace ruri::update {

struct ReleasePackage {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;  // as written, leading "v" included
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Present when the manifest has `platforms`: its entries under the platform
  // keys (the only ones kept), in the manifest's order.
  std::optional<std::vector<std::pair<std::string, ReleasePackage>>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// The platform keys looked up in `platforms`, first match wins. These are the
// release format's names and stay the same on every build.
inline constexpr std::string_view kPlatformKeys[] = {"windows-x86_64-nsis", "windows-x86_64"};

// Reads one JSON object in one pass; unknown keys are skipped, and a repeated
// key or nesting past the bound (json_depth.h) is an error.
Result<ReleaseManifest> read_manifest(std::string_view body);

// The package for this platform, or the failure that names what was missing.
Result<ReleasePackage> select_package(const ReleaseManifest& manifest);

// A version text with any leading "v" characters skipped.
std::optional<SemVer> parse_release_version(std::string_view text);

}  // namespace ruri::update
