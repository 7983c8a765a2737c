/*
 * Parses semantic version text by cutting off the build metadata after the first '+', then the
 * pre-release after the first '-' of what remains, then three dot-separated numbers. It also
 * orders versions by precedence. Identifiers are kept as text: compare_identifier orders numeric
 * ones by length and then by digits, so a number of any length compares without conversion.
 */
#include "common/semver.h"

#include <algorithm>

namespace ruri {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<uint64_t> parse_number(std::string_view s) {
  // A number without leading zeros and with at most 19 digits stays below 10^19, which is under
  // the uint64_t maximum of about 1.8 times 10^19, so the loop cannot overflow.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_zeros) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part rejects an empty list, a leading or trailing dot, and two dots in a row, as in
    // "a..b".
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('.');
    out += parts[i];
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    // Without leading zeros a longer digit string is the greater number: "10" beats "9" on length
    // before any digit is compared.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below any alphanumeric one, so "1" comes before "alpha".
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first '-' ends the core, so hyphens inside identifiers stay. "1.2.3-rc-1+b.5" gives build
  // ["b", "5"] and pre-release ["rc-1"].
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above one with it, so 1.0.0-rc.1 comes before 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When the shared leading identifiers are equal, the longer list is greater, so alpha comes
  // before alpha.1.
  if (auto c = a.pre_release.size() <=> b.pre_release.size(); c != 0) return c;
  size_t m = std::min(a.build.size(), b.build.size());
  for (size_t i = 0; i < m; ++i) {
    if (auto c = compare_identifier(a.build[i], b.build[i]); c != 0) return c;
  }
  return a.build.size() <=> b.build.size();
}

}  // namespace ruri
