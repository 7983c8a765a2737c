/*
 * Answers requests for the page's origin from the asset store. serve_page_request reduces the
 * address to a path with reduce_page_path and tries that path and three fallbacks as asset keys.
 * For an HTML answer it adds a Content-Security-Policy header. page_security_policy builds that
 * header by parsing the configured policy into directives, adding the page's script and style
 * hashes, and writing the directives out again. An address off the origin, or one for which even
 * the index page is missing, gets an empty 404 answer.
 */
#include "shell/page_server.h"

#include <algorithm>
#include <vector>

#include "shell/navigation.h"
#include "shell/page_address.h"

namespace ruri::shell {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Returns -1 for a character that is not a hex digit; upper and lower case letters both count.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A "%" that is not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The condition i + 2 < size requires both digits to be present, so "a%2Fb" decodes to "a/b"
    // while a "%4" at the very end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on spaces, tabs, CR and LF; runs of them yield no empty words.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Cuts the policy at each ';'; the first word of a piece is the directive's name and the rest are
// its sources, and empty pieces, such as the one after a trailing ';', are skipped. The loop runs
// while start <= size so that the last piece is read even without a closing ';'.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      Directive directive;
      directive.name = words.front();
      directive.sources.assign(words.begin() + 1, words.end());
      directives.push_back(std::move(directive));
    }
    start = end + 1;
  }
  return directives;
}

// Adds hashes to the directive with this name, matched case-insensitively, or else to a new
// directive appended at the end. "'self'" is put first when it is missing, and each hash is added
// only once. For example, "default-src 'self'" with script hash h gains "; script-src 'self' h".
// With no hashes, the directives are left untouched.
void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return;
  auto found = std::find_if(directives.begin(), directives.end(),
                            [&](const Directive& d) { return equal_ignoring_case(d.name, name); });
  if (found == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    // push_back may have reallocated the vector, so the iterator is taken afresh from the new end.
    found = directives.end() - 1;
  }
  std::vector<std::string>& sources = found->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
  for (const std::string& hash : hashes) {
    if (std::find(sources.begin(), sources.end(), hash) == sources.end()) sources.push_back(hash);
  }
}

PageResponse refused() {
  PageResponse response;
  response.status = 404;
  response.content_type = "text/plain";
  return response;
}

}  // namespace

std::optional<std::string> reduce_page_path(std::string_view uri) {
  if (!is_local_page_url(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kPageOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string path = percent_decode(rest);
  if (path.empty()) return std::string("index.html");
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

// Hashes are split by kind, then directives are joined with "; " and sources with single spaces,
// so the configured policy's own spacing is not kept.
std::string page_security_policy(std::string_view policy, std::span<const config::HashEntry> hashes) {
  std::vector<Directive> directives = parse_policy(policy);
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
  for (const config::HashEntry& entry : hashes) {
    (entry.kind == config::HashKind::Script ? scripts : styles).emplace_back(entry.hash);
  }
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", styles);
  std::string header;
  for (const Directive& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const std::string& source : directive.sources) header += " " + source;
  }
  return header;
}

// The type is chosen by an exact, case-sensitive suffix; any other suffix is served as plain
// bytes.
std::string_view content_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  return "application/octet-stream";
}

PageResponse serve_page_request(const config::AssetStore& assets, const std::string& security_policy,
                                const std::string& uri) {
  std::optional<std::string> path = reduce_page_path(uri);
  if (!path) return refused();
  // Only exact keys of the table can match, so "..", encoded slashes or NUL
  // bytes can at worst fall through to the index page.
  const std::string candidates[] = {*path, *path + ".html", *path + "/index.html", "index.html"};
  // For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html", and
  // the first one found wins. Because of the last key, unknown paths fall back to the index page.
  for (const std::string& candidate : candidates) {
    std::string key = "/" + candidate;
    std::optional<std::vector<uint8_t>> bytes = assets.get_asset_bytes(key);
    if (!bytes) continue;
    PageResponse response;
    response.content_type = std::string(content_type_for(candidate));
    response.body = std::move(*bytes);
    // Only HTML answers get the policy header, and only when a policy is configured; the hashes
    // are the ones recorded for this exact key.
    if (ends_with(candidate, ".html") && !security_policy.empty()) {
      std::vector<config::HashEntry> hashes = assets.page_script_hashes(key);
      response.headers.emplace_back("Content-Security-Policy", page_security_policy(security_policy, hashes));
    }
    return response;
  }
  return refused();
}

}  // namespace ruri::shell
