// Reads arbitrary text as a link the way the program reads one a browser or a
// second start hands over: a URL by the WHATWG URL Standard, alone and against
// one of a few bases. A URL that parses serializes to printable ASCII, and its
// serialization parses again to the same URL.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/url.h"
#include "fuzz_check.h"

namespace {

using ruri::fuzz::check;

bool same_url(const ruri::Url& a, const ruri::Url& b) {
  return a.scheme() == b.scheme() && a.username() == b.username() && a.password() == b.password() &&
         a.host() == b.host() && a.port() == b.port() && a.has_opaque_path() == b.has_opaque_path() &&
         a.path() == b.path() && a.query() == b.query() && a.fragment() == b.fragment();
}

void check_parsed(const ruri::Url& url) {
  std::string href = url.href();
  for (char c : href) check(c >= 0x20 && c < 0x7F, "a serialization holds only printable ASCII");
  check(href.compare(0, url.scheme().size() + 1, url.scheme() + ":") == 0, "a serialization starts with its scheme");

  auto again = ruri::parse_url(href);
  check(again.has_value(), "a serialization parses again");
  check(again->href() == href, "a serialization parses again to itself");
  check(same_url(url, *again), "a serialization parses again to the same parts");

  // Resolving the serialization against another URL gives the same absolute URL.
  auto resolved = ruri::parse_url(href, &url);
  check(resolved.has_value() && resolved->href() == href, "an absolute URL ignores its base");
}

const ruri::Url& base(int which) {
  static const ruri::Url bases[] = {
      *ruri::parse_url("zader-odor://connect"),
      *ruri::parse_url("https://user:pw@example.com:8080/a/b/c?q=1#f"),
      *ruri::parse_url("file:///C:/dir/file.txt"),
      *ruri::parse_url("ruri://localhost/index.html"),
      *ruri::parse_url("sc:opaque path?x"),
  };
  return bases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = ruri::parse_url(input)) check_parsed(*url);
  // One base per input, picked by its length, keeps each run short.
  if (auto url = ruri::parse_url(input, &base(static_cast<int>(size % 5)))) check_parsed(*url);
  return 0;
}
