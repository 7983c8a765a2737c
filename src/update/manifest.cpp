#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "common/json_tree.h"

namespace ruri::update {
namespace {

using nlohmann::json;

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return make_error(std::string("invalid type for field `") + key + "`: expected a string");
  return std::optional<std::string>(found->get<std::string>());
}

Result<ReleasePackage> read_package(const std::string& key, const json& entry) {
  if (!entry.is_object()) return make_error("invalid type for platform `" + key + "`: expected an object");
  ReleasePackage package;
  for (auto [field, target] : {std::pair{"url", &package.url}, std::pair{"signature", &package.signature}}) {
    auto text = optional_text(entry, field);
    if (!text) return make_error(text.error());
    if (!text.value()) return make_error(std::string("missing field `") + field + "` for platform `" + key + "`");
    *target = std::move(*text.value());
  }
  return package;
}

}  // namespace

std::optional<SemVer> parse_release_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return SemVer::parse(text);
}

Result<ReleaseManifest> read_manifest(std::string_view body) {
  auto parsed = read_json_tree(body, "the update manifest", RepeatedKeys::refused);
  if (!parsed) return make_error(parsed.error());
  const json& root = parsed.value();
  if (!root.is_object()) return make_error("the update manifest is not a JSON object");

  ReleaseManifest manifest;
  auto version = optional_text(root, "version");
  if (!version) return make_error(version.error());
  if (!version.value()) {
    version = optional_text(root, "name");
    if (!version) return make_error(version.error());
  }
  if (!version.value()) return make_error("missing field `version` in the update manifest");
  manifest.version = std::move(*version.value());
  if (!parse_release_version(manifest.version))
    return make_error("invalid version `" + manifest.version + "` in the update manifest");

  for (auto [field, target] : {std::pair{"notes", &manifest.notes}, std::pair{"pub_date", &manifest.pub_date}}) {
    auto text = optional_text(root, field);
    if (!text) return make_error(text.error());
    *target = std::move(text.value());
  }

  auto platforms = root.find("platforms");
  if (platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return make_error("invalid type for field `platforms`: expected an object");
    manifest.platforms.emplace();
    for (auto entry = platforms->begin(); entry != platforms->end(); ++entry) {
      auto package = read_package(entry.key(), entry.value());
      if (!package) return make_error(package.error());
      manifest.platforms->emplace_back(entry.key(), std::move(package.value()));
    }
  } else {
    for (auto [field, target] : {std::pair{"url", &manifest.url}, std::pair{"signature", &manifest.signature}}) {
      auto text = optional_text(root, field);
      if (!text) return make_error(text.error());
      *target = std::move(text.value());
    }
  }
  return manifest;
}

Result<ReleasePackage> select_package(const ReleaseManifest& manifest) {
  if (manifest.platforms) {
    for (std::string_view key : kPlatformKeys) {
      for (const auto& [name, package] : *manifest.platforms)
        if (name == key) return package;
    }
    std::string tried;
    for (std::string_view key : kPlatformKeys) tried += (tried.empty() ? "`" : ", `") + std::string(key) + "`";
    return make_error("the update manifest has no package for this platform (looked for " + tried + ")");
  }
  if (!manifest.url) return make_error("the `url` field was not set on the updater response");
  if (!manifest.signature) return make_error("the `signature` field was not set on the updater response");
  return ReleasePackage{*manifest.url, *manifest.signature};
}

}  // namespace ruri::update
