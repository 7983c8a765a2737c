/*
 * Implements the update steps declared in updater.h. Settings come from the plugin configuration,
 * with endpoints tried in order until one yields a readable manifest. The manifest's package for
 * this platform becomes a ReleaseUpdate, which download fetches and accepts only after the
 * minisign check. install then starts the installer and ends the process. check and download turn
 * a failed allocation into an error result instead of letting it escape.
 */
#include "update/updater.h"

#include <memory>
#include <new>

#include "common/diagnostics.h"
#include "config/app_context.h"
#include "shell/installer_start.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace ruri::update {
namespace {

// Values put in for the {{target}}, {{arch}} and {{bundle_type}} placeholders by expand_endpoint.
constexpr const char* kTarget = "windows";
constexpr const char* kArch = "x86_64";
constexpr const char* kBundleType = "nsis";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so text that already holds `from` is not replaced
  // again: replacing "a" with "aa" in "a" gives "aa" and stops.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Any 2xx counts. check_endpoints handles 204 before this test.
bool success_status(long status) { return status >= 200 && status < 300; }

// An allocation that fails ends the operation, never the program.
template <class Operation>
auto without_throwing(Operation&& operation) -> decltype(operation()) {
  // Only std::bad_alloc is caught; every other exception still propagates to the caller.
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return make_error("not enough memory for the update");
  }
}

}  // namespace

UpdaterSettings settings_from_context(const config::AppContext& context, const std::vector<std::string>& arguments) {
  UpdaterSettings settings;
  // A missing "updater" object or "endpoints" array yields no endpoints, which Updater::build
  // refuses. Entries that are not strings are skipped, and a missing "pubkey" leaves the key
  // empty.
  const auto& updater = context.plugin_settings.value("updater", nlohmann::ordered_json::object());
  for (const auto& endpoint : updater.value("endpoints", nlohmann::ordered_json::array()))
    if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
  settings.public_key = updater.value("pubkey", std::string());
  settings.current_version = context.package.version;
  // Argument 0, the program path, is dropped; with nothing after it, start_arguments stays empty.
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
  // The fixed installer switches come first; the program's own arguments follow /ARGS unchanged.
  std::vector<std::string> arguments{"/S", "/UPDATE", "/R", "/ARGS"};
  arguments.insert(arguments.end(), start_arguments.begin(), start_arguments.end());
  return arguments;
}

Result<Updater> Updater::build(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  return Updater(std::move(settings));
}

Result<std::optional<ReleaseUpdate>> Updater::check() const {
  return without_throwing([&] { return check_endpoints(); });
}

Result<std::optional<ReleaseUpdate>> Updater::check_endpoints() const {
  std::optional<std::string> remembered;
  std::optional<ReleaseManifest> manifest;
  // A transport or manifest error is remembered, the last one winning, and the next endpoint is
  // tried. A non-2xx status skips the endpoint without being remembered.
  for (const std::string& endpoint : settings_.endpoints) {
    auto response = http_get({expand_endpoint(endpoint, settings_.current_version), "application/json",
                              settings_.max_manifest_bytes, settings_.http, settings_.ca_file});
    if (!response) {
      remembered = response.error();
      continue;
    }
    // A 204 from any endpoint means no update, and later endpoints are not asked.
    if (response->status == 204) return std::optional<ReleaseUpdate>();
    if (!success_status(response->status)) continue;
    const std::vector<uint8_t>& body = response->body;
    auto read = read_manifest(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!read) {
      remembered = read.error();
      continue;
    }
    manifest = std::move(read.value());
    break;
  }
  // When every endpoint failed, this reports the last remembered error, or the generic text if
  // only bad statuses came back.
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
  return without_throwing([&] { return download_verified(update); });
}

Result<std::vector<uint8_t>> Updater::download_verified(const ReleaseUpdate& update) const {
  auto response =
      http_get({update.url, "application/octet-stream", settings_.max_package_bytes, settings_.http, settings_.ca_file});
  if (!response) return make_error(response.error());
  if (!success_status(response->status))
    return make_error("Download request failed with status: " + std::to_string(response->status));
  std::vector<uint8_t> bytes = std::move(response->body);

  auto trusted_comment = verify_minisign(bytes, update.signature, settings_.public_key);
  if (!trusted_comment) return make_error(trusted_comment.error());
  // The version is compared only when the trusted comment names one; otherwise the signature check
  // alone admits the bytes.
  if (auto signed_for = signed_version(trusted_comment.value())) {
    auto signed_semver = parse_release_version(*signed_for);
    auto announced = parse_release_version(update.version);
    // A signed or announced version that does not parse also refuses the package.
    if (!signed_semver || !announced || !(*signed_semver == *announced)) {
      // Leading 'v's are stripped only for the message text.
      std::string shown = *signed_for;
      while (!shown.empty() && shown.front() == 'v') shown.erase(0, 1);
      return make_error("The update was signed for version " + shown + " but the update endpoint announced version " +
                        update.version +
                        ". The endpoint response may have been tampered with to force installing a different release.");
    }
  }
  return bytes;
}

Status Updater::install(const ReleaseUpdate& update, WrittenInstaller& installer) const {
  (void)update;
  Status started = installer.start(installer_arguments(settings_.start_arguments));
  if (!started) return make_error(started.error());
  // On success the process ends here, so control never reaches the end of this function.
  end_process(0);
}

}  // namespace ruri::update
