#include "common/url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/url_encoding.h"
#include "common/utf8.h"

namespace {

using ruri::parse_url;
using ruri::Url;

struct Case {
  const char* input;
  const char* base;  // nullptr: parsed on its own
  const char* href;  // nullptr: not a valid URL
  bool node_differs = false;
};

// Node 20's URL leaves an empty path after ".." at the root of a non-special URL (so that
// "zader-odor:/.." would read back as an opaque path), and resolves some references against a base
// with an opaque path; these cases hold the standard's answer and are not compared with node.
constexpr bool kNodeDiffers = true;

// Each input with its serialization; the node check below runs these again.
const Case kCases[] = {
    // Our link scheme and near misses.
    {"zader-odor://connect", nullptr, "zader-odor://connect"},
    {"ZADER-ODOR://connect", nullptr, "zader-odor://connect"},
    {"Zader-Odor://Connect", nullptr, "zader-odor://Connect"},
    {"zader-odor:connect", nullptr, "zader-odor:connect"},
    {"zader-odor://connect/", nullptr, "zader-odor://connect/"},
    {"zader-odor://host:123/a/../b?x=1#f", nullptr, "zader-odor://host:123/b?x=1#f"},
    {"  zader-odor://connect \r\n", nullptr, "zader-odor://connect"},
    {"\x01zader-odor://connect\x1f", nullptr, "zader-odor://connect"},
    {"zader-odor://con\tn\nec\rt", nullptr, "zader-odor://connect"},
    {"zader\t-odor://connect", nullptr, "zader-odor://connect"},
    {"zader-odor://connect/a b", nullptr, "zader-odor://connect/a%20b"},
    {"zader-odor:a b ?c d", nullptr, "zader-odor:a b ?c%20d"},
    {"zader-odor://conn ect", nullptr, nullptr},
    {"zader-odor://conn|ect", nullptr, nullptr},
    {"zader-odor://conn^ect", nullptr, nullptr},
    {"zader-odor://connect/a|b", nullptr, "zader-odor://connect/a|b"},
    {"zader-odor:a|b", nullptr, "zader-odor:a|b"},
    {"zader-odor://host:99999/", nullptr, nullptr},
    {"zader-odor://host:65536", nullptr, nullptr},
    {"zader-odor://host:12a/", nullptr, nullptr},
    {"zader-odor://host:-1", nullptr, nullptr},
    {"zader-odor://host:/", nullptr, "zader-odor://host/"},
    {"zader-odor://host:0080", nullptr, "zader-odor://host:80"},
    {"zader-odor://:80", nullptr, nullptr},
    {"zader-odor://connect/%zz%4", nullptr, "zader-odor://connect/%zz%4"},
    {"zader-odor://c%zz%41/", nullptr, "zader-odor://c%zz%41/"},
    {"zader-odor://connect/%2e%2E/x/%2e/y", nullptr, "zader-odor://connect/x/y"},
    {"zader-odor://connect?q=a b'<>#f g`\"", nullptr, "zader-odor://connect?q=a%20b'%3C%3E#f%20g%60%22"},
    {"zader-odor://connect?#", nullptr, "zader-odor://connect?#"},
    {"zader-odor://", nullptr, "zader-odor://"},
    {"zader-odor:", nullptr, "zader-odor:"},
    {"zader-odor:///p", nullptr, "zader-odor:///p"},
    {"zader-odor:/a/..//p", nullptr, "zader-odor:/.//p"},
    {"zader-odor://h/a/..//p", nullptr, "zader-odor://h//p"},
    {"zader-odor://h/..", nullptr, "zader-odor://h/", kNodeDiffers},
    {"zader-odor:/%2e%2e?q", nullptr, "zader-odor:/?q", kNodeDiffers},
    {"zader-odor://user:pa:ss@h@st/", nullptr, "zader-odor://user:pa%3Ass%40h@st/"},
    {"zader-odor://@host", nullptr, "zader-odor://host"},
    {"zader-odor://user@", nullptr, nullptr},
    {"zader-odor://[::1]:8/", nullptr, "zader-odor://[::1]:8/"},
    {"zader-odor://[::1", nullptr, nullptr},
    {"zader-odor://\xc3\xbcnicode/\xc3\xbc", nullptr, "zader-odor://%C3%BCnicode/%C3%BC"},
    {"zader-odor://h\\p", nullptr, nullptr},
    {"zader-odor:\\\\h\\p", nullptr, "zader-odor:\\\\h\\p"},
    {"zader-odor-x://connect", nullptr, "zader-odor-x://connect"},
    {"1zader-odor://connect", nullptr, nullptr},
    {"zader odor://connect", nullptr, nullptr},
    {"", nullptr, nullptr},
    {" \t ", nullptr, nullptr},
    {"connect", nullptr, nullptr},
    {"//connect", nullptr, nullptr},
    {"/connect", nullptr, nullptr},
    {":connect", nullptr, nullptr},

    // Special schemes: case, default ports, dot segments, backslashes, userinfo.
    {"HTTP://EXAMPLE.com:80/a/./b/../c", nullptr, "http://example.com/a/c"},
    {"https://example.com:443/", nullptr, "https://example.com/"},
    {"https://example.com:80/", nullptr, "https://example.com:80/"},
    {"ws://h:80/", nullptr, "ws://h/"},
    {"wss://h:443/", nullptr, "wss://h/"},
    {"ftp://h:21/", nullptr, "ftp://h/"},
    {"http://h:0443/", nullptr, "http://h:443/"},
    {"http://h:65535", nullptr, "http://h:65535/"},
    {"http://h:65536", nullptr, nullptr},
    {"http://example.com", nullptr, "http://example.com/"},
    {"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
    {"http:example.com/x", nullptr, "http://example.com/x"},
    {"http:/example.com", nullptr, "http://example.com/"},
    {"http:////example.com", nullptr, "http://example.com/"},
    {"http://h/a/b/../../../..", nullptr, "http://h/"},
    {"http://h/a/%2e%2E/b/%2e", nullptr, "http://h/b/"},
    {"http://h/a/.%2e/b/..%2f", nullptr, "http://h/b/..%2f"},
    {"http://h/ ^{}`|\"<>", nullptr, "http://h/%20^%7B%7D%60|%22%3C%3E"},
    {"http://h/?a='b' \"c\"", nullptr, "http://h/?a=%27b%27%20%22c%22"},
    {"http://h/#a b`<", nullptr, "http://h/#a%20b%60%3C"},
    {"http://h/\xe2\x82\xac?\xe2\x82\xac#\xe2\x82\xac", nullptr, "http://h/%E2%82%AC?%E2%82%AC#%E2%82%AC"},
    {"http://user:p@ss@host/", nullptr, "http://user:p%40ss@host/"},
    {"http://us er:p;w|d@host/", nullptr, "http://us%20er:p%3Bw%7Cd@host/"},
    {"http://:@host/", nullptr, "http://host/"},
    {"http://user@/", nullptr, nullptr},
    {"http://", nullptr, nullptr},
    {"http://:80/", nullptr, nullptr},
    {"http://ex%41mple.COM/", nullptr, "http://example.com/"},
    {"http://ex%zzample/", nullptr, nullptr},
    {"http://a b/", nullptr, nullptr},
    {"http://a%5Eb/", nullptr, nullptr},
    {"http://a%00b/", nullptr, nullptr},
    {"http://-x-.com/", nullptr, "http://-x-.com/"},
    {"http://a..b/", nullptr, "http://a..b/"},
    {"http://./", nullptr, "http://./"},

    // IPv4 in its number forms.
    {"http://192.168.0.1/", nullptr, "http://192.168.0.1/"},
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://0300.0250.1/", nullptr, "http://192.168.0.1/"},
    {"http://3232235521/", nullptr, "http://192.168.0.1/"},
    {"http://0xC0A80001/", nullptr, "http://192.168.0.1/"},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
    {"http://4294967295/", nullptr, "http://255.255.255.255/"},
    {"http://0x/", nullptr, "http://0.0.0.0/"},
    {"http://4294967296/", nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://256.0.0.1/", nullptr, nullptr},
    {"http://1.256.1/", nullptr, nullptr},
    {"http://1.2.256/", nullptr, "http://1.2.1.0/"},
    {"http://1.2.65536/", nullptr, nullptr},
    {"http://09.1/", nullptr, nullptr},
    {"http://foo.09/", nullptr, nullptr},
    {"http://foo.0x/", nullptr, nullptr},
    {"http://1..2/", nullptr, nullptr},
    {"http://999999999999999999999999/", nullptr, nullptr},
    {"http://1.2.3.com/", nullptr, "http://1.2.3.com/"},
    {"http://%31%32%37.0.0.1/", nullptr, "http://127.0.0.1/"},

    // IPv6: compression, embedded IPv4, serialization.
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
    {"http://[2001:DB8::1:0:0:1]:8080/", nullptr, "http://[2001:db8::1:0:0:1]:8080/"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"http://[0:1:0:1:0:1:0:1]/", nullptr, "http://[0:1:0:1:0:1:0:1]/"},
    {"http://[1:0::]/", nullptr, "http://[1::]/"},
    {"http://[::]/", nullptr, "http://[::]/"},
    {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    {"http://[0001:02:3::0004]/", nullptr, "http://[1:2:3::4]/"},
    {"http://[1::2::3]/", nullptr, nullptr},
    {"http://[::1%25eth0]/", nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7]/", nullptr, nullptr},
    {"http://[:1]/", nullptr, nullptr},
    {"http://[1:]/", nullptr, nullptr},
    {"http://[12345::]/", nullptr, nullptr},
    {"http://[::1.2.3]/", nullptr, nullptr},
    {"http://[::1.2.3.04]/", nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr},
    {"http://[]/", nullptr, nullptr},
    {"http://[::1]x/", nullptr, nullptr},

    // Non-ASCII domains within what the reduced mapping knows.
    {"http://B\xc3\xbc" "cher.de/", nullptr, "http://xn--bcher-kva.de/"},
    {"http://B\xc3\x9c" "CHER.de/", nullptr, "http://xn--bcher-kva.de/"},
    {"http://\xef\xbc\xa7\xef\xbc\xaf\xef\xbc\xaf\xef\xbc\x8e" "com/", nullptr, "http://goo.com/"},
    {"http://a\xc2\xad" "b/", nullptr, "http://ab/"},
    {"http://%C3%A9.com/", nullptr, "http://xn--9ca.com/"},
    {"http://xn--bcher-kva.de/", nullptr, "http://xn--bcher-kva.de/"},
    {"http://XN--BCHER-KVA.de/", nullptr, "http://xn--bcher-kva.de/"},
    {"http://xn--/", nullptr, nullptr},
    {"http://a.xn--/", nullptr, nullptr},
    {"http://xn--a.com/", nullptr, nullptr},
    {"http://%C2%AD/", nullptr, nullptr},
    {"http://a%C2%A0b/", nullptr, nullptr},
    {"http://a%FFb/", nullptr, nullptr},
    {"http://\xcc\x81" "a.com/", nullptr, nullptr},

    // file: hosts, drive letters, localhost.
    {"file:///C:/a/../../b", nullptr, "file:///C:/b"},
    {"file:///C|/x", nullptr, "file:///C:/x"},
    {"file:///C:/../..", nullptr, "file:///C:/"},
    {"file://C:/x", nullptr, "file:///C:/x"},
    {"file:c:\\x", nullptr, "file:///c:/x"},
    {"file:/C|", nullptr, "file:///C:"},
    {"file:///x/C:/..", nullptr, "file:///x/"},
    {"file:///CC:/x", nullptr, "file:///CC:/x"},
    {"file://localhost/etc", nullptr, "file:///etc"},
    {"file://LOCALHOST/etc", nullptr, "file:///etc"},
    {"file://host/share/x", nullptr, "file://host/share/x"},
    {"file:/etc/./hosts", nullptr, "file:///etc/hosts"},
    {"file:", nullptr, "file:///"},
    {"FILE:///a?b#c", nullptr, "file:///a?b#c"},
    {"file:////x", nullptr, "file:////x"},
    {"file://user@host/", nullptr, nullptr},
    {"file://h:80/", nullptr, nullptr},

    // Relative references against a base.
    {"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
    {"../../../../g", "http://a/b/c/d;p?q", "http://a/g"},
    {"//g", "http://a/b/c/d;p?q", "http://g/"},
    {"\\\\g", "http://a/b/c/d;p?q", "http://g/"},
    {"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
    {"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s"},
    {"", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q"},
    {"http:g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"https:g", "http://a/b/c/d;p?q", "https://g/"},
    {"#x", "zader-odor:connect", "zader-odor:connect#x"},
    {"x", "zader-odor:connect", nullptr},
    {"x#y", "zader-odor:connect", nullptr, kNodeDiffers},
    {"c", "zader-odor://host/a/b", "zader-odor://host/a/c"},
    {"/c", "zader-odor://host/a/b", "zader-odor://host/c"},
    {"/x", "file:///C:/a/b", "file:///C:/x"},
    {"d:/y", "file:///C:/a/b", "d:/y"},
    {"d|/y", "file:///C:/a/b", "file:///d:/y"},
    {"y", "file:///C:/a/b", "file:///C:/a/y"},
    {"..", "file:///C:/a", "file:///C:/"},
    {"//h/x", "file:///C:/a", "file://h/x"},
    {"?q", "file://h/a", "file://h/a?q"},
};

std::optional<Url> parse_case(const Case& c) {
  if (!c.base) return parse_url(c.input);
  auto base = parse_url(c.base);
  if (!base) return std::nullopt;
  return parse_url(c.input, &*base);
}

TEST(Url, ParsesAndSerializesTheTable) {
  for (const auto& c : kCases) {
    auto url = parse_case(c);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    // The serialization is a fixed point: reading it again gives it back.
    auto again = parse_url(url->href());
    ASSERT_TRUE(again) << c.href;
    EXPECT_EQ(again->href(), c.href);
  }
}

TEST(Url, SplitsTheLinkIntoItsParts) {
  struct Parts {
    const char* input;
    const char* scheme;
    const char* host;  // nullptr: none
    std::optional<uint16_t> port;
    const char* path;
    const char* query;     // nullptr: none
    const char* fragment;  // nullptr: none
    bool opaque;
  };
  const Parts table[] = {
      {"zader-odor://connect", "zader-odor", "connect", {}, "", nullptr, nullptr, false},
      {"zader-odor:connect", "zader-odor", nullptr, {}, "connect", nullptr, nullptr, true},
      {"zader-odor://host:123/a/../b?x=1#f", "zader-odor", "host", 123, "/b", "x=1", "f", false},
      {"zader-odor://connect?#", "zader-odor", "connect", {}, "", "", "", false},
      {"zader-odor:///p", "zader-odor", "", {}, "/p", nullptr, nullptr, false},
      {"http://[::1]:8080/a?", "http", "[::1]", 8080, "/a", "", nullptr, false},
      {"https://h:443", "https", "h", {}, "/", nullptr, nullptr, false},
      {"file:///C:/x#y", "file", "", {}, "/C:/x", nullptr, "y", false},
  };
  for (const auto& t : table) {
    auto url = parse_url(t.input);
    ASSERT_TRUE(url) << t.input;
    EXPECT_EQ(url->scheme(), t.scheme) << t.input;
    EXPECT_EQ(url->host(), t.host ? std::optional<std::string>(t.host) : std::nullopt) << t.input;
    EXPECT_EQ(url->port(), t.port) << t.input;
    EXPECT_EQ(url->path(), t.path) << t.input;
    EXPECT_EQ(url->query(), t.query ? std::optional<std::string>(t.query) : std::nullopt) << t.input;
    EXPECT_EQ(url->fragment(), t.fragment ? std::optional<std::string>(t.fragment) : std::nullopt) << t.input;
    EXPECT_EQ(url->has_opaque_path(), t.opaque) << t.input;
  }
  auto url = parse_url("http://us%20er:pa%3Ass@h/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username(), "us%20er");
  EXPECT_EQ(url->password(), "pa%3Ass");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(parse_url("zader-odor://connect")->is_special());
}

TEST(Url, InvalidUtf8ReadsAsReplacementCharacters) {
  // Each broken sequence is one U+FFFD, which paths percent-encode and domains refuse.
  auto url = parse_url("zader-odor://connect/\xff\xe2\x82/\xed\xa0\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/%EF%BF%BD%EF%BF%BD/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(parse_url("zader-odor://h\xc3(")->host(), "h%EF%BF%BD(");
  EXPECT_FALSE(parse_url("http://h\xff/"));
}

// Node's URL for every input: one JSON object per input, null for a failure.
std::optional<nlohmann::json> run_node(const nlohmann::json& inputs) {
  const std::string node = RURI_NODE;
  if (node.empty() || access(node.c_str(), X_OK) != 0) return std::nullopt;
  auto dir = std::filesystem::temp_directory_path();
  std::string stem = (dir / ("url_test_" + std::to_string(getpid()))).string();
  std::string in_path = stem + ".json", script_path = stem + ".js";
  std::ofstream(in_path) << inputs.dump();
  std::ofstream(script_path) << R"(
const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const out = inputs.map(([input, base]) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return {href: u.href, protocol: u.protocol, username: u.username, password: u.password,
            hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash};
  } catch (e) { return null; }
});
process.stdout.write(JSON.stringify(out));
)";
  std::string command = "'" + node + "' '" + script_path + "' '" + in_path + "'";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
  }
  std::filesystem::remove(in_path);
  std::filesystem::remove(script_path);
  return nlohmann::json::parse(output, nullptr, false);
}

nlohmann::json our_parts(const std::optional<Url>& url) {
  if (!url) return nullptr;
  auto prefixed = [](const char* prefix, const std::optional<std::string>& part) {
    return part && !part->empty() ? prefix + *part : std::string();
  };
  return {{"href", url->href()},
          {"protocol", url->scheme() + ":"},
          {"username", url->username()},
          {"password", url->password()},
          {"hostname", url->host().value_or("")},
          {"port", url->port() ? std::to_string(*url->port()) : ""},
          {"pathname", url->path()},
          {"search", prefixed("?", url->query())},
          {"hash", prefixed("#", url->fragment())}};
}

TEST(Url, AgreesWithNode) {
  std::vector<std::pair<std::string, std::optional<std::string>>> inputs;
  for (const auto& c : kCases) {
    if (!c.node_differs) inputs.emplace_back(c.input, c.base ? std::optional<std::string>(c.base) : std::nullopt);
  }
  // Every code point of the ranges that the domain mapping claims to know, and its special cases,
  // inside a label and starting one; then each ASCII byte in each part of a special and a
  // non-special URL.
  std::vector<char32_t> code_points = {0x34F,  0x61C,  0x1680, 0x180B, 0x2000, 0x200A, 0x200B, 0x200C,
                                       0x200D, 0x200E, 0x2028, 0x202F, 0x205F, 0x2060, 0x2066, 0x3000,
                                       0x3002, 0xE000, 0xFDD0, 0xFE0F, 0xFEFF, 0xFF61, 0xFFFD, 0xFFFF};
  for (auto [first, last] : {std::pair<char32_t, char32_t>{0xA0, 0x17F}, {0x386, 0x3CE}, {0x400, 0x45F},
                             {0xFF01, 0xFF5E}}) {
    for (char32_t cp = first; cp <= last; ++cp) code_points.push_back(cp);
  }
  for (char32_t cp : code_points) {
    std::string text;
    ruri::append_utf8(text, cp);
    inputs.emplace_back("http://a" + text + "b/", std::nullopt);
    inputs.emplace_back("http://" + text + ".com/", std::nullopt);
  }
  for (char c = 0x20; c < 0x7F; ++c) {
    std::string b(1, c);
    for (const char* scheme : {"http", "zader-odor"}) {
      std::string s = scheme;
      for (const std::string& input : {s + "://a" + b + "b/", s + "://u" + b + "v:p" + b + "q@h/",
                                       s + "://h/p" + b + "q", s + "://h/?q" + b + "r", s + "://h/#f" + b + "g",
                                       s + ":o" + b + "p", s + "://h:1" + b + "/"}) {
        inputs.emplace_back(input, std::nullopt);
      }
    }
  }

  nlohmann::json request = nlohmann::json::array();
  for (const auto& [input, base] : inputs) request.push_back({input, base ? nlohmann::json(*base) : nullptr});
  auto reference = run_node(request);
  if (!reference) GTEST_SKIP() << "deliberate skip: node-missing (node is not installed)";
  ASSERT_TRUE(reference->is_array() && reference->size() == inputs.size()) << "node gave no usable answer";

  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto& [input, base] = inputs[i];
    std::optional<Url> url;
    if (!base) {
      url = parse_url(input);
    } else if (auto b = parse_url(*base)) {
      url = parse_url(input, &*b);
    }
    EXPECT_EQ(our_parts(url).dump(), (*reference)[i].dump()) << input << (base ? " against " + *base : "");
  }
}

}  // namespace
