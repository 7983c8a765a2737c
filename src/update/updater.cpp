#include "update/updater.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "config/app_context.h"
#include "shell/installer_start.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace ruri::update {
namespace {

constexpr const char* kTarget = "windows";
constexpr const char* kArch = "x86_64";
constexpr const char* kBundleType = "nsis";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool success_status(long status) { return status >= 200 && status < 300; }

enum class PackageKind { archive, program, unknown };

PackageKind package_kind(const std::vector<uint8_t>& bytes) {
  auto starts = [&](std::string_view head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin(),
                                                     [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  if (starts("PK\x03\x04") || starts("PK\x05\x06") || starts("PK\x07\x08")) return PackageKind::archive;
  // The installer of a Linux build is a program of its own: an ELF file or a script.
  if (starts("\x7f" "ELF") || starts("#!")) return PackageKind::program;
  return PackageKind::unknown;
}

std::string zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return "failed to read the update archive: " + text;
}

// Unpacks the archive's top-level files into `folder`. Entries inside folders
// are never candidates, so they are left out, which also keeps every write
// inside `folder`.
Status unpack_archive(const std::vector<uint8_t>& bytes, const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return make_error(zip_error_text(&error));
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open_from_source(source, ZIP_RDONLY, &error), zip_discard);
  if (!archive) {
    zip_source_free(source);
    return make_error(zip_error_text(&error));
  }
  zip_error_fini(&error);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t info;
    if (zip_stat_index(archive.get(), index, 0, &info) != 0 || !(info.valid & ZIP_STAT_NAME)) continue;
    std::string_view name = info.name;
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name == "." || name == "..")
      continue;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive.get(), index, 0), zip_fclose);
    if (!file) return make_error(std::string("failed to read the update archive: ") + zip_strerror(archive.get()));
    std::string contents;
    char buffer[65536];
    while (true) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) return make_error(std::string("failed to read the update archive: ") + zip_file_strerror(file.get()));
      if (n == 0) break;
      contents.append(buffer, static_cast<size_t>(n));
    }
    Status written = shell::write_file(folder / std::string(name), contents, true);
    if (!written) return written;
  }
  return {};
}

}  // namespace

UpdaterSettings settings_from_context(const config::AppContext& context, const std::vector<std::string>& arguments) {
  UpdaterSettings settings;
  const auto& updater = context.plugin_settings.value("updater", nlohmann::ordered_json::object());
  for (const auto& endpoint : updater.value("endpoints", nlohmann::ordered_json::array()))
    if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
  settings.public_key = updater.value("pubkey", std::string());
  settings.current_version = context.package.version;
  if (arguments.size() > 1) settings.start_arguments.assign(arguments.begin() + 1, arguments.end());
  return settings;
}

std::string expand_endpoint(std::string endpoint, const SemVer& current_version) {
  std::string version = current_version.to_string();
  for (auto [open, close] : {std::pair{"%7B%7B", "%7D%7D"}, std::pair{"{{", "}}"}}) {
    for (auto [name, value] : {std::pair{"current_version", version.c_str()}, std::pair{"target", kTarget},
                               std::pair{"arch", kArch}, std::pair{"bundle_type", kBundleType}})
      replace_all(endpoint, std::string(open) + name + close, value);
  }
  return endpoint;
}

std::vector<std::string> installer_arguments(const std::vector<std::string>& start_arguments) {
  std::vector<std::string> arguments{"/S", "/UPDATE", "/R", "/ARGS"};
  arguments.insert(arguments.end(), start_arguments.begin(), start_arguments.end());
  return arguments;
}

Result<Updater> Updater::build(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  return Updater(std::move(settings));
}

Result<std::optional<ReleaseUpdate>> Updater::check() const {
  std::optional<std::string> remembered;
  std::optional<ReleaseManifest> manifest;
  for (const std::string& endpoint : settings_.endpoints) {
    auto response = http_get({expand_endpoint(endpoint, settings_.current_version), "application/json", settings_.ca_file});
    if (!response) {
      remembered = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<ReleaseUpdate>();
    if (!success_status(response->status)) continue;
    auto read = read_manifest(response->body);
    if (!read) {
      remembered = read.error();
      continue;
    }
    manifest = std::move(read.value());
    break;
  }
  if (!manifest) return make_error(remembered.value_or("Could not fetch a valid release JSON from the remote"));
  return update_from_manifest(*manifest, settings_.current_version);
}

Result<std::optional<ReleaseUpdate>> update_from_manifest(const ReleaseManifest& manifest, const SemVer& current) {
  // read_manifest has already checked that the version reads.
  bool newer = *parse_release_version(manifest.version) > current;
  // A manifest without a package for us fails even when it offers nothing newer.
  auto package = select_package(manifest);
  if (!package) return make_error(package.error());
  if (!newer) return std::optional<ReleaseUpdate>();
  return std::optional<ReleaseUpdate>(ReleaseUpdate{manifest.version, package->url, package->signature});
}

Result<std::vector<uint8_t>> Updater::download(const ReleaseUpdate& update) const {
  auto response = http_get({update.url, "application/octet-stream", settings_.ca_file});
  if (!response) return make_error(response.error());
  if (!success_status(response->status))
    return make_error("Download request failed with status: " + std::to_string(response->status));
  std::vector<uint8_t> bytes(response->body.begin(), response->body.end());

  auto trusted_comment = verify_minisign(bytes, update.signature, settings_.public_key);
  if (!trusted_comment) return make_error(trusted_comment.error());
  if (auto signed_for = signed_version(trusted_comment.value())) {
    auto signed_semver = parse_release_version(*signed_for);
    auto announced = parse_release_version(update.version);
    if (!signed_semver || !announced || !(*signed_semver == *announced)) {
      std::string shown = *signed_for;
      while (!shown.empty() && shown.front() == 'v') shown.erase(0, 1);
      return make_error("The update was signed for version " + shown + " but the update endpoint announced version " +
                        update.version +
                        ". The endpoint response may have been tampered with to force installing a different release.");
    }
  }
  return bytes;
}

Status Updater::install(const ReleaseUpdate& update, const std::vector<uint8_t>& package) const {
  (void)update;
  PackageKind kind = package_kind(package);
  Status known = check_package_kind(package);
  if (!known) return known;

  auto folder = shell::make_temp_folder();
  if (!folder) return make_error(folder.error());
  std::filesystem::path installer;
  if (kind == PackageKind::archive) {
    Status unpacked = unpack_archive(package, folder.value());
    if (!unpacked) return unpacked;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.value(), error)) {
      if (entry.is_regular_file(error) && shell::looks_like_native_program(entry.path())) {
        installer = entry.path();
        break;
      }
    }
    if (installer.empty()) return make_error("binary for the current target not found in the archive");
  } else {
    installer = folder.value() / "installer";
    Status written = shell::write_file(installer, std::string(package.begin(), package.end()), true);
    if (!written) return written;
  }

  Status started = shell::start_program(installer, installer_arguments(settings_.start_arguments));
  if (!started) return started;
  std::fflush(nullptr);
  std::_Exit(0);
}

Status check_package_kind(const std::vector<uint8_t>& package) {
  if (package_kind(package) == PackageKind::unknown) return make_error("invalid updater binary format");
  return {};
}

}  // namespace ruri::update
