#pragma once
// The update facility: asks the update endpoint for a newer release, downloads
// and verifies its package, and starts its installer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/semver.h"
#include "update/http_client.h"
#include "update/installer_package.h"

namespace ruri::config {
struct AppContext;
}

namespace ruri::update {

// Bodies the endpoint may send: a manifest is a few hundred bytes, an installer
// a few tens of MiB.
inline constexpr size_t kMaxManifestBytes = size_t{4} << 20;
inline constexpr size_t kMaxPackageBytes = size_t{256} << 20;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of a minisign public-key file
  SemVer current_version;
  std::vector<std::string> start_arguments;  // program path excluded
  std::optional<std::string> ca_file;        // tests only: trust this certificate file
  // Tests only make these smaller.
  HttpBounds http;
  size_t max_manifest_bytes = kMaxManifestBytes;
  size_t max_package_bytes = kMaxPackageBytes;
};

struct ReleaseUpdate {
  std::string version;  // the manifest's text
  std::string url;
  std::string signature;
};

// The settings of this build, from the compiled-in configuration.
UpdaterSettings settings_from_context(const config::AppContext& context, const std::vector<std::string>& arguments);

class Updater {
 public:
  static Result<Updater> build(UpdaterSettings settings);

  // An update when the endpoint offers a greater version, else nothing.
  Result<std::optional<ReleaseUpdate>> check() const;
  // The package bytes, returned only once their signature has verified.
  Result<std::vector<uint8_t>> download(const ReleaseUpdate& update) const;
  // Starts the installer that `check_installable` wrote out and checked, and
  // ends the process with 0; returns only on failure, the folder then left to
  // `installer` to remove.
  Status install(const ReleaseUpdate& update, WrittenInstaller& installer) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  Result<std::optional<ReleaseUpdate>> check_endpoints() const;
  Result<std::vector<uint8_t>> download_verified(const ReleaseUpdate& update) const;
  UpdaterSettings settings_;
};

struct ReleaseManifest;

// What a manifest offers a program at `current`: an update only for a greater version.
Result<std::optional<ReleaseUpdate>> update_from_manifest(const ReleaseManifest& manifest, const SemVer& current);

// The endpoint with its placeholders replaced.
std::string expand_endpoint(std::string endpoint, const SemVer& current_version);

// The arguments the installer is started with.
std::vector<std::string> installer_arguments(const std::vector<std::string>& start_arguments);

}  // namespace ruri::update
