#include "shell/page_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ruri::config {
// The asset table from which every store in these tests is built.
AssetTable test_page_asset_table();
}

using namespace ruri;
using namespace ruri::shell;

namespace {

// The policy text passed to the server; its script-src 'self' is where the table's script hashes
// are inserted, as the policy test checks.
const std::string kPolicy =
    "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self' data:; connect-src ipc:";

std::string body_of(const PageResponse& response) { return std::string(response.body.begin(), response.body.end()); }

// Reads a key from a fresh store so expected bodies come from the table itself, giving "<absent>"
// when the key is not there.
std::string stored(std::string_view key) {
  config::AssetStore store(config::test_page_asset_table());
  auto bytes = store.get_asset_bytes(key);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<absent>");
}

std::string header(const PageResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

// Query and fragment are cut at whichever of "?" or "#" comes first, and one trailing "/" is
// dropped. Percent escapes are decoded afterwards, so %2F becomes a real "/", while malformed
// escapes stay literal and ".." is kept as text. The scheme and host match in any case, but the
// host must be exactly localhost with no port or user info, or the result is nullopt.
TEST(PagePath, ReducesARequestToThePathItNames) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"ruri://localhost", "index.html"},
      {"ruri://localhost/", "index.html"},
      {"ruri://localhost/?x=1#top", "index.html"},
      {"ruri://localhost/app.js", "app.js"},
      {"ruri://localhost/app.js?v=2#frag", "app.js"},
      {"ruri://localhost/app.js#frag?not-a-query", "app.js"},
      {"ruri://localhost/settings/", "settings"},
      {"ruri://localhost/settings//", "settings/"},  // only one trailing "/" goes
      {"ruri://localhost/docs/index.html", "docs/index.html"},
      {"ruri://localhost/data/a%20b.txt", "data/a b.txt"},
      {"ruri://localhost/%61pp.js", "app.js"},
      {"ruri://localhost/a%2Fb", "a/b"},
      {"ruri://localhost/%2F", "/"},  // the encoded slash is part of the path, the trailing one was not
      {"ruri://localhost/x%00y", std::string("x\0y", 3)},
      {"ruri://localhost/100%", "100%"},
      {"ruri://localhost/%zz%4", "%zz%4"},
      {"ruri://localhost/../../etc/passwd", "../../etc/passwd"},
      {"RURI://LOCALHOST/app.js", "app.js"},
      {"ruri://localhost:8080/app.js", std::nullopt},
      {"ruri://localhost.example/app.js", std::nullopt},
      {"ruri://user@localhost/app.js", std::nullopt},
      {"ruri://other/app.js", std::nullopt},
      {"http://localhost/app.js", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reduce_page_path(c.uri), c.path) << c.uri;
}

// Stored keys start with "/". "about" is not a key, so "/about.html" is served; "docs" falls to
// "/docs/index.html"; "settings" matches neither and ends at the root "/index.html". The content
// type follows the served file, and the .txt file comes as application/octet-stream.
TEST(PageServer, TriesThePathThenHtmlThenIndexThenTheRootIndex) {
  config::AssetStore store(config::test_page_asset_table());
  struct Case {
    const char* uri;
    const char* served;
    const char* content_type;
  };
  const Case cases[] = {
      {"ruri://localhost/", "/index.html", "text/html"},
      {"ruri://localhost", "/index.html", "text/html"},
      {"ruri://localhost/app.js?x=1#y", "/app.js", "text/javascript"},
      {"ruri://localhost/style.css", "/style.css", "text/css"},
      {"ruri://localhost/about", "/about.html", "text/html"},
      {"ruri://localhost/docs", "/docs/index.html", "text/html"},
      {"ruri://localhost/docs/", "/docs/index.html", "text/html"},
      {"ruri://localhost/settings", "/index.html", "text/html"},
      {"ruri://localhost/data/a%20b.txt", "/data/a b.txt", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    PageResponse response = serve_page_request(store, kPolicy, c.uri);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body_of(response), stored(c.served));
    EXPECT_EQ(response.content_type, c.content_type);
  }
}

TEST(PageServer, BadPathsAreServedFromTheTableOrRefused) {
  config::AssetStore store(config::test_page_asset_table());
  // A query of one mebibyte; it is cut off before lookup, so the body must still be /app.js, as
  // checked after the loop.
  std::string huge_query = "ruri://localhost/app.js?" + std::string(1 << 20, 'q');
  const std::string uris[] = {
      "ruri://localhost/../../../../etc/passwd",
      "ruri://localhost/..%2F..%2F..%2Fetc%2Fpasswd",
      "ruri://localhost/%2e%2e/%2e%2e/etc/hostname",
      "ruri://localhost/app.js%00.html",
      "ruri://localhost/%00",
      "ruri://localhost//etc/passwd",
      "ruri://localhost/proc/self/environ",
      huge_query,
  };
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri.substr(0, 80));
    PageResponse response = serve_page_request(store, kPolicy, uri);
    ASSERT_EQ(response.status, 200);
    std::string body = body_of(response);
    bool from_table = false;
    // The body counts as served from the table if it equals the contents of any entry, which also
    // holds when a traversal attempt falls back to an index page.
    for (const auto& [key, compressed] : store.list_assets()) from_table = from_table || body == stored(key);
    EXPECT_TRUE(from_table);
  }
  EXPECT_EQ(body_of(serve_page_request(store, kPolicy, huge_query)), stored("/app.js"));
  // Another host, another scheme and a port all make reduce_page_path fail, and that gives a 404
  // with no body instead of a fallback page.
  for (const char* uri : {"ruri://other/index.html", "file:///etc/passwd", "ruri://localhost:1/"}) {
    PageResponse response = serve_page_request(store, kPolicy, uri);
    EXPECT_EQ(response.status, 404) << uri;
    EXPECT_TRUE(response.body.empty()) << uri;
  }
}

// With no entries, even the root index fallback finds nothing, so the answer is 404.
TEST(PageServer, AnEmptyTableAnswersWithAnError) {
  config::AssetStore store(config::AssetTable{});
  EXPECT_EQ(serve_page_request(store, kPolicy, "ruri://localhost/").status, 404);
}

TEST(PageServer, OnlyHtmlFilesCarryThePolicyWithTheScriptHashesAfterSelf) {
  config::AssetTable table = config::test_page_asset_table();
  config::AssetStore store(table);
  ASSERT_EQ(table.global_hashes.size(), 2u);
  std::string app = std::string(table.global_hashes[0].hash);
  std::string i18n = std::string(table.global_hashes[1].hash);
  // A quoted sha256 source token is 53 characters long: two quotes, "sha256-" and 44 base64
  // characters.
  EXPECT_EQ(app.size(), 53u);
  EXPECT_EQ(i18n.size(), 53u);

  PageResponse index = serve_page_request(store, kPolicy, "ruri://localhost/");
  // The two hashes follow 'self' in script-src, in table order, and every other directive stays as
  // written in kPolicy.
  EXPECT_EQ(header(index, "Content-Security-Policy"),
            "default-src 'self'; style-src 'self'; script-src 'self' " + app + " " + i18n +
                "; img-src 'self' data:; connect-src ipc:");
  EXPECT_EQ(header(serve_page_request(store, kPolicy, "ruri://localhost/about"), "Content-Security-Policy"),
            header(index, "Content-Security-Policy"));
  // Responses that are not HTML carry no headers at all, and an empty policy gives no header even
  // for the index page.
  for (const char* uri : {"ruri://localhost/app.js", "ruri://localhost/style.css", "ruri://localhost/data/a%20b.txt"}) {
    EXPECT_TRUE(serve_page_request(store, kPolicy, uri).headers.empty()) << uri;
  }
  EXPECT_TRUE(serve_page_request(store, "", "ruri://localhost/").headers.empty());
}

// Each hash is appended to the directive of its kind. A directive without 'self' gets 'self' put
// first, a hash already present is not repeated, and a missing script-src or style-src is added at
// the end. Extra spaces and empty ";;" parts are dropped, and with no hashes the policy comes back
// unchanged.
TEST(PagePolicy, HashesJoinTheirDirectiveAfterSelf) {
  const config::HashEntry hashes[] = {{config::HashKind::Script, "'sha256-s'"},
                                      {config::HashKind::Style, "'sha256-t'"}};
  struct Case {
    const char* policy;
    const char* header;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-s'; style-src 'self' 'sha256-t'"},
      {"script-src https://cdn.example; style-src 'self' 'sha256-t'",
       "script-src 'self' https://cdn.example 'sha256-s'; style-src 'self' 'sha256-t'"},
      {"  default-src   'none' ;; img-src data: ", "default-src 'none'; img-src data:; script-src 'self' 'sha256-s'; "
                                                  "style-src 'self' 'sha256-t'"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_security_policy(c.policy, hashes), c.header) << c.policy;
  EXPECT_EQ(page_security_policy("default-src 'self'; connect-src ipc:", {}), "default-src 'self'; connect-src ipc:");
}

}  // namespace
