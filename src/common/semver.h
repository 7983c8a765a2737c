#pragma once
// Semantic versions (semver.org 2.0.0): parsing, text form and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruri {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers, ignored by precedence

  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence order; build metadata breaks ties last so that the order is total.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare(a, b); }

}  // namespace ruri
