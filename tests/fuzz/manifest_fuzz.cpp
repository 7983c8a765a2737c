// The update endpoint's answer, read as a release manifest, and its lines read
// as semantic versions. A manifest that reads is a JSON object without a
// repeated key, nested no deeper than the bound, with a valid version, and the
// package chosen from it is the one the platform keys name first. Every text
// within the reader's bounds that the JSON library reads is read to the values
// that a reading of the library's tree finds, or refused as that reading refuses
// it. Versions are checked against the grammar and the precedence rules of
// semver.org, worked out here independently.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bounded_json.h"
#include "common/json_depth.h"
#include "common/semver.h"
#include "fuzz_check.h"
#include "json_grammar.h"
#include "update/manifest.h"

namespace {

using ruri::fuzz::check;

// semver.org's own expression for a version.
const std::regex& semver_grammar() {
  static const std::regex grammar(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return grammar;
}

struct VersionText {
  std::string numbers[3];
  std::vector<std::string> pre_release;
};

std::vector<std::string> split_dots(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// The expression's matcher recurses per character, so only texts up to this
// size are matched; versions are short anyway.
constexpr size_t kMatchedSize = 200;

std::optional<VersionText> match_version(std::string_view text) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, semver_grammar())) return std::nullopt;
  VersionText version;
  for (int i = 0; i < 3; ++i) version.numbers[i] = match[i + 1].str();
  version.pre_release = split_dots(match[4].str());
  return version;
}

bool all_digits(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }

// Digit strings without leading zeros: the longer is greater, else the first that differs.
int compare_numeric(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Precedence by semver.org, section 11: build metadata plays no part.
int precedence(const VersionText& a, const VersionText& b) {
  for (int i = 0; i < 3; ++i) {
    if (int c = compare_numeric(a.numbers[i], b.numbers[i])) return c;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool x_numeric = all_digits(x), y_numeric = all_digits(y);
    int c = x_numeric && y_numeric ? compare_numeric(x, y) : x_numeric ? -1 : y_numeric ? 1 : x < y ? -1 : x > y ? 1 : 0;
    if (c) return c;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

struct Version {
  std::string text;
  ruri::SemVer parsed;
  VersionText matched;
};

std::optional<Version> read_version(std::string_view text) {
  auto parsed = ruri::SemVer::parse(text);
  bool matchable = text.size() <= kMatchedSize;
  auto matched = matchable ? match_version(text) : std::nullopt;
  if (parsed) {
    if (matchable) check(matched.has_value(), "a version that parses matches the semver grammar");
    check(parsed->to_string() == text, "a version's text form is the text it was read from");
    auto again = ruri::SemVer::parse(parsed->to_string());
    check(again && ruri::compare(*again, *parsed) == 0, "a version's text form reads back the same");
    check(ruri::compare(*parsed, *parsed) == 0, "a version equals itself");
  } else if (matched) {
    // The reader keeps each number within 19 digits, so that it fits its integer.
    bool too_long = false;
    for (const std::string& number : matched->numbers) too_long = too_long || number.size() > 19;
    check(too_long, "a version that matches the semver grammar parses");
  }
  std::string_view without_v = text.substr(std::min(text.find_first_not_of('v'), text.size()));
  auto unprefixed = ruri::SemVer::parse(without_v);
  auto released = ruri::update::parse_release_version("vv" + std::string(text));
  check(released.has_value() == unprefixed.has_value(), "leading v characters are skipped");
  if (released) check(ruri::compare(*released, *unprefixed) == 0, "leading v characters change nothing");
  if (!parsed || !matched) return std::nullopt;
  return Version{std::string(text), *parsed, *matched};
}

void check_order(const Version& a, const Version& b) {
  int program = sign(ruri::compare(a.parsed, b.parsed));
  check(program == -sign(ruri::compare(b.parsed, a.parsed)), "precedence is antisymmetric");
  check((program == 0) == (a.text == b.text), "only the same version compares equal");
  int expected = precedence(a.matched, b.matched);
  if (expected != 0) check(program == expected, "precedence follows semver.org");
}

using ruri::make_error;
using ruri::Result;
using ruri::update::ReleaseManifest;
using ruri::update::ReleasePackage;
// The library's tree keeps the manifest's order of keys, as the reader does.
using Tree = nlohmann::ordered_json;

Result<std::optional<std::string>> text_in(const Tree& object, const std::string& key) {
  auto at = object.find(key);
  if (at == object.end() || at->is_null()) return std::optional<std::string>();
  if (!at->is_string()) return make_error("invalid type for field `" + key + "`: expected a string");
  return std::optional<std::string>(at->get<std::string>());
}

// The manifest in the library's tree (read within the bounds, no key repeated),
// found as the release format has it, the first failure first.
Result<ReleaseManifest> manifest_in(const Tree& root) {
  if (!root.is_object()) return make_error("the update manifest is not a JSON object");
  ReleaseManifest manifest;
  auto version = text_in(root, "version");
  if (version && !version.value()) version = text_in(root, "name");
  if (!version) return make_error(version.error());
  if (!version.value()) return make_error("missing field `version` in the update manifest");
  manifest.version = *version.value();
  if (!ruri::update::parse_release_version(manifest.version))
    return make_error("invalid version `" + manifest.version + "` in the update manifest");
  for (auto [key, target] : {std::pair{"notes", &manifest.notes}, std::pair{"pub_date", &manifest.pub_date}}) {
    auto text = text_in(root, key);
    if (!text) return make_error(text.error());
    *target = text.value();
  }

  auto platforms = root.find("platforms");
  if (platforms == root.end() || platforms->is_null()) {
    for (auto [key, target] : {std::pair{"url", &manifest.url}, std::pair{"signature", &manifest.signature}}) {
      auto text = text_in(root, key);
      if (!text) return make_error(text.error());
      *target = text.value();
    }
    return manifest;
  }
  if (!platforms->is_object()) return make_error("invalid type for field `platforms`: expected an object");
  // Every entry is checked; of those that fail, the one first in key order is reported.
  std::optional<std::pair<std::string, std::string>> failed;  // the key and the failure
  manifest.platforms.emplace();
  for (const auto& item : platforms->items()) {
    const std::string& key = item.key();
    std::optional<std::string> failure;
    ReleasePackage package;
    if (!item.value().is_object()) failure = "invalid type for platform `" + key + "`: expected an object";
    for (auto [field, target] : {std::pair{"url", &package.url}, std::pair{"signature", &package.signature}}) {
      if (failure) break;
      auto text = text_in(item.value(), field);
      if (!text) failure = text.error();
      else if (!text.value()) failure = "missing field `" + std::string(field) + "` for platform `" + key + "`";
      else *target = *text.value();
    }
    if (failure) {
      if (!failed || key < failed->first) failed.emplace(key, *failure);
      continue;
    }
    if (std::find(std::begin(ruri::update::kPlatformKeys), std::end(ruri::update::kPlatformKeys), key) !=
        std::end(ruri::update::kPlatformKeys))
      manifest.platforms->emplace_back(key, std::move(package));
  }
  if (failed) return make_error(failed->second);
  return manifest;
}

bool same_package(const ReleasePackage& a, const ReleasePackage& b) {
  return a.url == b.url && a.signature == b.signature;
}

bool same_manifest(const ReleaseManifest& a, const ReleaseManifest& b) {
  if (a.version != b.version || a.notes != b.notes || a.pub_date != b.pub_date || a.url != b.url ||
      a.signature != b.signature || a.platforms.has_value() != b.platforms.has_value())
    return false;
  if (!a.platforms) return true;
  auto same_entry = [](const auto& x, const auto& y) { return x.first == y.first && same_package(x.second, y.second); };
  return std::equal(a.platforms->begin(), a.platforms->end(), b.platforms->begin(), b.platforms->end(), same_entry);
}

// The reader against a reading of the library's tree, within the reader's bounds.
void check_against_the_library(std::string_view body, const Result<ReleaseManifest>& manifest) {
  auto reading = ruri::fuzz::bounded_reading<Tree>(body, "the update manifest");
  Result<ReleaseManifest> expected = make_error(reading.failure);
  if (reading.tree) {
    // The manifest reader's own bound: a repeated key, once the text has read as JSON.
    auto shape = ruri::fuzz::check_json_text(body);
    check(shape.has_value(), "a text the library reads is JSON");
    if (shape->repeated_key)
      expected = make_error("duplicate field `" + shape->first_repeated + "` in the update manifest");
    else
      expected = manifest_in(*reading.tree);
  }
  if (!expected) {
    check(!manifest, "a manifest is refused where the library's reading refuses it");
    check(manifest.error() == expected.error(), "a manifest is refused for what the library's reading finds");
    return;
  }
  check(manifest.ok(), "a manifest within the bounds that the library reads is read");
  check(same_manifest(manifest.value(), expected.value()), "a manifest reads to the values in the library's tree");
}

void check_manifest(std::string_view body) {
  auto manifest = ruri::update::read_manifest(body);
  check_against_the_library(body, manifest);
  if (!manifest) return;
  auto shape = ruri::fuzz::check_json_text(body);
  check(shape.has_value(), "a manifest that reads is JSON");
  check(!shape->repeated_key, "a manifest with a repeated key does not read");
  check(shape->depth <= ruri::kMaxJsonDepth, "a manifest nested past the bound does not read");
  check(body.find_first_not_of(" \t\r\n") != std::string_view::npos && body[body.find_first_not_of(" \t\r\n")] == '{',
        "a manifest is a JSON object");
  check(ruri::update::parse_release_version(manifest->version).has_value(), "a manifest's version is valid");

  auto package = ruri::update::select_package(*manifest);
  if (manifest->platforms) {
    const ruri::update::ReleasePackage* expected = nullptr;
    for (std::string_view key : ruri::update::kPlatformKeys) {
      for (const auto& [name, entry] : *manifest->platforms) {
        if (!expected && name == key) expected = &entry;
      }
    }
    check(package.ok() == (expected != nullptr), "a package is found exactly when a platform key is present");
    if (expected) {
      check(package->url == expected->url && package->signature == expected->signature,
            "the first platform key present names the package");
    }
  } else {
    check(package.ok() == (manifest->url && manifest->signature), "without platforms the top-level package serves");
    if (package.ok()) check(package->url == *manifest->url && package->signature == *manifest->signature,
                            "the top-level url and signature are the package");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_manifest(input);

  // The first lines as versions, compared with each other.
  std::vector<Version> versions;
  size_t start = 0;
  for (int lines = 0; lines < 4 && start <= input.size(); ++lines) {
    size_t end = input.find('\n', start);
    std::string_view line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto version = read_version(line); version && versions.size() < 3) versions.push_back(std::move(*version));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const Version& a : versions) {
    for (const Version& b : versions) check_order(a, b);
  }
  if (versions.size() == 3) {
    for (const Version& a : versions) {
      for (const Version& b : versions) {
        for (const Version& c : versions) {
          if (ruri::compare(a.parsed, b.parsed) <= 0 && ruri::compare(b.parsed, c.parsed) <= 0)
            check(ruri::compare(a.parsed, c.parsed) <= 0, "precedence is transitive");
        }
      }
    }
  }
  return 0;
}
