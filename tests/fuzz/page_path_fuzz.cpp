// A request for the page's origin, as the web view hands it to the shell. Only
// addresses on the shell's own origin reduce to a path; any path, fully
// percent-encoded, reduces back to itself; and what is served is exactly one of
// the embedded files (with the policy on HTML) or nothing. Nothing is read
// from anywhere else.

#include <brotli/encode.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/url.h"
#include "config/asset_store.h"
#include "config/asset_table.h"
#include "fuzz_check.h"
#include "shell/page_server.h"

namespace {

using namespace ruri;
using ruri::fuzz::check;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

std::vector<uint8_t> compress(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A small page of the same shape as the real one: nested folders, a name with a
// space, an index in a folder, scripts with hashes.
struct Page {
  std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html><title>index</title>"},
      {"/app.js", "console.log('app');\r\n"},
      {"/i18n.js", "var texts = {};\r\n"},
      {"/style.css", "body { margin: 0 }\r\n"},
      {"/help/index.html", "<p>help</p>"},
      {"/help/more.html", "<p>more</p>"},
      {"/a b.html", "<p>space</p>"},
      {"/data.bin", std::string("\0\1\2", 3)},
  };
  std::vector<std::vector<uint8_t>> compressed;
  std::vector<config::AssetFile> table;
  std::vector<config::HashEntry> hashes = {{config::HashKind::Script, "'sha256-app'"},
                                           {config::HashKind::Style, "'sha256-style'"}};
  std::unique_ptr<config::AssetStore> store;

  Page() {
    for (const auto& [key, text] : files) compressed.push_back(compress(text));
    size_t i = 0;
    for (const auto& entry : files) {
      table.push_back(config::AssetFile{entry.first, compressed[i++]});
    }
    store = std::make_unique<config::AssetStore>(config::AssetTable{table, hashes, {}});
  }
};

std::string encode_every_byte(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

bool on_own_origin(std::string_view uri) {
  auto url = parse_url(uri);
  if (!url) return false;
  std::string host = url->host().value_or("");
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return url->scheme() == "ruri" && host == "localhost" && !url->port() && url->username().empty() &&
         url->password().empty();
}

void check_served(const Page& page, const std::string& uri) {
  shell::PageResponse response = shell::serve_page_request(*page.store, std::string(kPolicy), uri);
  auto path = shell::reduce_page_path(uri);
  if (response.status != 200) {
    check(response.status == 404 && response.body.empty(), "a request that is not served is refused empty");
    if (path) check(!page.files.count("/" + *path), "a path that names a file is served");
    return;
  }
  check(path.has_value(), "only a path on the page's origin is served");
  std::string body(response.body.begin(), response.body.end());
  std::string served_key;
  for (const auto& [key, text] : page.files) {
    if (text == body) served_key = key;
  }
  check(!served_key.empty(), "what is served is one of the page's files");
  if (page.files.count("/" + *path)) check(served_key == "/" + *path, "a path that names a file gets that file");
  bool html = served_key.size() > 5 && served_key.compare(served_key.size() - 5, 5, ".html") == 0;
  check(response.content_type == shell::content_type_for(served_key), "the type follows the file served");
  bool has_policy = false;
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Security-Policy") {
      has_policy = true;
      check(value.find("'sha256-app'") != std::string::npos, "the policy carries the page's script hashes");
    }
  }
  check(has_policy == html, "HTML, and only HTML, carries the policy");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Page page;
  std::string input(reinterpret_cast<const char*>(data), size);

  // The input as the whole address.
  auto path = shell::reduce_page_path(input);
  if (path) check(on_own_origin(input), "only addresses on the page's own origin reduce to a path");
  check_served(page, input);

  // The input as a path, every byte percent-encoded, with and without a query and fragment.
  std::string encoded = "ruri://localhost/" + encode_every_byte(input);
  std::string expected = input.empty() ? "index.html" : input;
  for (const std::string& uri : {encoded, encoded + "?" + input, encoded + "#" + input, encoded + "/"}) {
    // "//" loses one "/" as a trailing one and the other as the leading one: an empty path.
    if (input.empty() && uri == encoded + "/") continue;
    auto reduced = shell::reduce_page_path(uri);
    check(reduced && *reduced == expected, "a percent-encoded path reduces to itself");
  }
  check_served(page, encoded);
  return 0;
}
