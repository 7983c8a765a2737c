// The generated page tables against their folders, checked with the standard
// tools (brotli, sed, openssl, base64) rather than with the generator's libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/asset_store.h"
#include "config/asset_table.h"
#include "support/file_text.h"

namespace ruri::config {
AssetTable test_page_asset_table();
}

using namespace ruri::config;
namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

using ruri::testing_support::read_file;

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The hash text of a script, each CR LF made LF first.
std::string hash_with_tools(const fs::path& file, bool normalise = true) {
  std::string source = normalise ? "sed -z 's/\\r\\n/\\n/g' " + quoted(file) : "cat " + quoted(file);
  std::string base64 = run(source + " | openssl dgst -sha256 -binary | base64");
  while (!base64.empty() && base64.back() == '\n') base64.pop_back();
  return "'sha256-" + base64 + "'";
}

std::string decompress_with_tool(std::span<const uint8_t> stream) {
  char name[] = "/tmp/ruri-asset-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  ssize_t written = write(fd, stream.data(), stream.size());
  close(fd);
  std::string out = written == static_cast<ssize_t>(stream.size()) ? run(std::string("brotli -d -c ") + name) : "";
  unlink(name);
  return out;
}

// The window size a Brotli stream header declares (RFC 7932, 9.1).
int window_bits(std::span<const uint8_t> stream) {
  uint32_t bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
  if ((bits & 1) == 0) return 16;
  uint32_t n = (bits >> 1) & 7;
  if (n != 0) return 17 + static_cast<int>(n);
  uint32_t m = (bits >> 4) & 7;
  return m == 1 ? -1 : (m == 0 ? 17 : 8 + static_cast<int>(m));
}

struct TableCase {
  const char* name;
  AssetTable (*table)();
  const char* folder;
};

class GeneratedTable : public testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override {
    folder_ = GetParam().folder;
    if (fs::is_directory(folder_)) {
      for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        if (entry.is_regular_file()) files_.insert("/" + entry.path().lexically_relative(folder_).generic_string());
      }
    }
    ASSERT_FALSE(files_.empty()) << folder_ << " holds no file";
    table_ = GetParam().table();
  }

  fs::path folder_;
  std::set<std::string> files_;
  AssetTable table_;
};

TEST_P(GeneratedTable, HoldsEveryFileOnceInSortedKeyOrder) {
  std::vector<std::string> keys;
  for (const AssetFile& file : table_.files) keys.emplace_back(file.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), files_);
  EXPECT_EQ(keys.size(), files_.size());
}

TEST_P(GeneratedTable, StoresOneBrotliStreamPerFileWithA22BitWindow) {
  for (const AssetFile& file : table_.files) {
    SCOPED_TRACE(std::string(file.key));
    fs::path source = folder_ / std::string(file.key).substr(1);
    std::string expected = ends_with(std::string(file.key), ".html")
                               ? run("sed -z 's/\\r\\n/\\n/g; s/\\r/\\n/g' " + quoted(source))
                               : read_file(source);
    EXPECT_EQ(decompress_with_tool(file.compressed), expected);
    EXPECT_EQ(window_bits(file.compressed), 22);
  }
}

TEST_P(GeneratedTable, HashesEachScriptInKeyOrderAndGivesEachPageAnEmptyList) {
  std::vector<std::string> expected;
  for (const std::string& key : files_) {
    if (ends_with(key, ".js")) expected.push_back(hash_with_tools(folder_ / key.substr(1)));
  }
  std::vector<std::string> stored;
  for (const HashEntry& entry : table_.global_hashes) {
    EXPECT_EQ(entry.kind, HashKind::Script);
    EXPECT_EQ(entry.hash.size(), 53u);
    stored.emplace_back(entry.hash);
  }
  EXPECT_EQ(stored, expected);

  std::set<std::string> pages;
  for (const PageHashes& page : table_.page_hashes) {
    pages.emplace(page.page_key);
    EXPECT_TRUE(page.hashes.empty()) << page.page_key;
  }
  std::set<std::string> html;
  for (const std::string& key : files_) {
    if (ends_with(key, ".html")) html.insert(key);
  }
  EXPECT_EQ(pages, html);
}

TEST_P(GeneratedTable, ScriptsWithCrLfHashDifferentlyWhenNotNormalised) {
  for (const std::string& key : files_) {
    if (!ends_with(key, ".js")) continue;
    fs::path source = folder_ / key.substr(1);
    if (read_file(source).find("\r\n") == std::string::npos) continue;
    std::string raw = hash_with_tools(source, false);
    for (const HashEntry& entry : table_.global_hashes) EXPECT_NE(entry.hash, raw) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GeneratedTable,
                         testing::Values(TableCase{"fixture", test_page_asset_table, RURI_TEST_PAGE_DIR},
                                         TableCase{"ui", embedded_asset_table, RURI_UI_DIR}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FixtureTable, HasTheScriptsInTheOrderAppThenI18n) {
  AssetTable table = test_page_asset_table();
  ASSERT_EQ(table.global_hashes.size(), 2u);
  EXPECT_EQ(table.global_hashes[0].hash, hash_with_tools(fs::path(RURI_TEST_PAGE_DIR) / "app.js"));
  EXPECT_EQ(table.global_hashes[1].hash, hash_with_tools(fs::path(RURI_TEST_PAGE_DIR) / "i18n.js"));
}

TEST(AssetStore, DecompressesOnRequestAndListsTheStoredStreams) {
  AssetStore store(test_page_asset_table());
  std::optional<std::vector<uint8_t>> css = store.get_asset_bytes("/style.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(std::string(css->begin(), css->end()), read_file(fs::path(RURI_TEST_PAGE_DIR) / "style.css"));
  EXPECT_FALSE(store.get_asset_bytes("style.css"));  // the key includes its "/"
  EXPECT_FALSE(store.get_asset_bytes("/STYLE.CSS"));
  EXPECT_FALSE(store.get_asset_bytes("/missing.js"));

  auto listed = store.list_assets();
  AssetTable table = test_page_asset_table();
  ASSERT_EQ(listed.size(), table.files.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].first, table.files[i].key);
    EXPECT_EQ(listed[i].second.data(), table.files[i].compressed.data());  // the stored bytes, not a copy
  }
}

TEST(AssetStore, PageHashesAreTheGlobalOnesThenThePagesOwn) {
  static const HashEntry global[] = {{HashKind::Script, "'sha256-a'"}, {HashKind::Script, "'sha256-b'"}};
  static const HashEntry own[] = {{HashKind::Style, "'sha256-c'"}};
  static const PageHashes pages[] = {{"/index.html", own}};
  AssetStore store(AssetTable{{}, global, pages});
  auto index = store.page_script_hashes("/index.html");
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[0].hash, "'sha256-a'");
  EXPECT_EQ(index[1].hash, "'sha256-b'");
  EXPECT_EQ(index[2].hash, "'sha256-c'");
  EXPECT_EQ(index[2].kind, HashKind::Style);
  EXPECT_EQ(store.page_script_hashes("/other.html").size(), 2u);
}

TEST(AssetStore, AStreamThatDoesNotDecodeCountsAsAbsent) {
  AssetTable good = test_page_asset_table();
  std::span<const uint8_t> stream = good.files[0].compressed;
  std::vector<uint8_t> truncated(stream.begin(), stream.begin() + stream.size() / 2);
  std::vector<uint8_t> trailing(stream.begin(), stream.end());
  trailing.push_back(0);
  static const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  const AssetFile files[] = {{"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage}, {"/empty", {}}};
  AssetStore store(AssetTable{files, {}, {}});
  for (const char* key : {"/truncated", "/trailing", "/garbage", "/empty"}) {
    EXPECT_FALSE(store.get_asset_bytes(key)) << key;
  }
}

}  // namespace
