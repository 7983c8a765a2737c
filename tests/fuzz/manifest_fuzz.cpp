// The update endpoint's answer, read as a release manifest, and its lines read
// as semantic versions. A manifest that reads is a JSON object without a
// repeated key, nested no deeper than the bound, with a valid version, and the
// package chosen from it is the one the platform keys name first. Versions are checked against the grammar
// and the precedence rules of semver.org, worked out here independently.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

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

void check_manifest(std::string_view body) {
  auto manifest = ruri::update::read_manifest(body);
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
