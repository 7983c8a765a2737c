#include "update/manifest.h"

#include <nlohmann/json.hpp>
#include <set>

namespace ruri::update {
namespace {

using nlohmann::json;

// Parses `body`, failing on a key that an object already has.
Result<json> parse_without_duplicates(std::string_view body) {
  // The JSON library stops at a zero byte as at the end of its input, and no
  // JSON text holds one: a body with one is not a manifest, whatever follows.
  if (body.find('\0') != std::string_view::npos) return make_error("invalid JSON: the body holds a zero byte");
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(body.begin(), body.end(), watch);
  } catch (const json::exception& error) {
    return make_error(error.what());
  }
  if (repeated) return make_error("duplicate field `" + *repeated + "` in the update manifest");
  return value;
}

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
  auto parsed = parse_without_duplicates(body);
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
