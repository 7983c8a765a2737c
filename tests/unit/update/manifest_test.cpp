/*
 * Checks the update manifest reader and what it selects, with 0.3.5 as the running version. The
 * parameterized cases send each body through read_manifest and, when that succeeds,
 * update_from_manifest. Each case then expects either an error holding a given fragment or a
 * chosen URL, where an empty URL means no update. Separate tests hold that a zero byte anywhere
 * makes a body unreadable, that bodies at kMaxManifestBytes made of many small values are read in
 * one pass, and that nesting stops at 127 levels. The rest cover endpoint placeholders,
 * Updater::build without endpoints, and installer arguments.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/large_manifests.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace ruri::update {
namespace {

// Every parameterized case is judged against this version; the dereference relies on "0.3.5"
// parsing.
const SemVer kCurrent = *SemVer::parse("0.3.5");

struct ManifestCase {
  const char* name;
  const char* body;
  // Expected: an error containing `error`, else an update with `url` (empty: no update).
  const char* error;
  const char* url;
};

class ManifestCases : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestCases, GivesTheExpectedOutcome) {
  const ManifestCase& c = GetParam();
  auto manifest = read_manifest(c.body);
  // A reading failure is carried into the same Result type as a selection failure, so the one
  // check below covers both.
  Result<std::optional<ReleaseUpdate>> outcome =
      manifest ? update_from_manifest(manifest.value(), kCurrent) : Result<std::optional<ReleaseUpdate>>(make_error(manifest.error()));
  if (c.error) {
    ASSERT_FALSE(outcome) << "expected failure for " << c.name;
    // Only a fragment must appear, so a case may name just the field, as "`url`" does.
    EXPECT_NE(outcome.error().find(c.error), std::string::npos) << outcome.error();
    return;
  }
  ASSERT_TRUE(outcome) << outcome.error();
  // Cases without an error always give a URL, so c.url is never null here; an empty one expects
  // success with no update.
  if (std::string(c.url).empty()) {
    EXPECT_FALSE(outcome.value()) << "expected no update";
  } else {
    ASSERT_TRUE(outcome.value());
    EXPECT_EQ(outcome.value()->url, c.url);
  }
}

// Read together, the cases show the rules. The windows-x86_64-nsis entry wins over windows-x86_64,
// which wins over other platforms. A platforms map with neither key is an error even beside a
// top-level package. A package is required, and its url and signature are checked, even when the
// version is not newer. 0.3.5-rc.1 ranks below 0.3.5 but 0.3.6-rc.1 above it. Leading v characters
// and a name key stand for the version. Duplicate keys fail at any depth, even inside lists, but
// the same key in sibling objects does not.
INSTANTIATE_TEST_SUITE_P(
    Read, ManifestCases,
    ::testing::Values(
        ManifestCase{"top_level", R"({"version":"0.4.0","url":"https://x/a","signature":"s"})", nullptr, "https://x/a"},
        ManifestCase{"nsis_first",
                     R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://x/plain","signature":"s"},
                        "windows-x86_64-nsis":{"url":"https://x/nsis","signature":"s"}}})",
                     nullptr, "https://x/nsis"},
        ManifestCase{"plain_key",
                     R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://x/l","signature":"s"},
                        "windows-x86_64":{"url":"https://x/plain","signature":"s"}}})",
                     nullptr, "https://x/plain"},
        // With platforms present the top-level package is never used.
        ManifestCase{"platforms_without_ours",
                     R"({"version":"0.4.0","url":"https://x/a","signature":"s",
                        "platforms":{"darwin-aarch64":{"url":"https://x/m","signature":"s"}}})",
                     "windows-x86_64-nsis", nullptr},
        ManifestCase{"equal_version_without_package", R"({"version":"0.3.5","platforms":{}})", "windows-x86_64", nullptr},
        ManifestCase{"equal_version", R"({"version":"0.3.5","url":"https://x/a","signature":"s"})", nullptr, ""},
        ManifestCase{"older_version", R"({"version":"0.3.4","url":"https://x/a","signature":"s"})", nullptr, ""},
        ManifestCase{"pre_release_of_current", R"({"version":"0.3.5-rc.1","url":"https://x/a","signature":"s"})", nullptr, ""},
        ManifestCase{"pre_release_of_next", R"({"version":"0.3.6-rc.1","url":"https://x/a","signature":"s"})", nullptr,
                     "https://x/a"},
        ManifestCase{"leading_v", R"({"version":"vv0.10.0","url":"https://x/a","signature":"s"})", nullptr, "https://x/a"},
        ManifestCase{"name_for_version", R"({"name":"1.0.0","url":"https://x/a","signature":"s"})", nullptr, "https://x/a"},
        ManifestCase{"extra_keys", R"({"version":"1.0.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","x":[1],
                        "url":"https://x/a","signature":"s"})",
                     nullptr, "https://x/a"},
        ManifestCase{"missing_url", R"({"version":"1.0.0","signature":"s"})",
                     "the `url` field was not set on the updater response", nullptr},
        ManifestCase{"missing_signature", R"({"version":"1.0.0","url":"https://x/a"})",
                     "the `signature` field was not set on the updater response", nullptr},
        ManifestCase{"missing_url_even_when_older", R"({"version":"0.1.0","signature":"s"})", "`url`", nullptr},
        ManifestCase{"entry_without_signature",
                     R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x/a"}}})", "`signature`", nullptr},
        ManifestCase{"duplicate_top_key", R"({"version":"1.0.0","version":"2.0.0","url":"u","signature":"s"})",
                     "duplicate field `version` in the update manifest", nullptr},
        ManifestCase{"duplicate_nested_key",
                     R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"a","url":"b","signature":"s"}}})",
                     "duplicate field `url` in the update manifest", nullptr},
        ManifestCase{"duplicate_key_in_an_object_in_a_list",
                     R"({"version":"1.0.0","x":[{"a":1},{"a":1,"b":2,"a":3}],"url":"u","signature":"s"})",
                     "duplicate field `a` in the update manifest", nullptr},
        ManifestCase{"same_key_in_sibling_objects_is_fine",
                     R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x/a","signature":"s"},
                        "windows-x86_64-nsis":{"url":"https://x/n","signature":"s"}}})",
                     nullptr, "https://x/n"},
        ManifestCase{"bad_version", R"({"version":"one","url":"u","signature":"s"})", "invalid version", nullptr},
        ManifestCase{"version_not_text", R"({"version":1,"url":"u","signature":"s"})", "`version`", nullptr},
        ManifestCase{"no_version", R"({"url":"u","signature":"s"})", "`version`", nullptr},
        ManifestCase{"not_an_object", R"(["1.0.0"])", "not a JSON object", nullptr},
        ManifestCase{"trailing_text", R"({"version":"1.0.0","url":"u","signature":"s"} x)", "parse", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestReader, AZeroByteMakesTheBodyUnreadable) {
  using namespace std::string_view_literals;
  // JSON has no place for a raw zero byte, not even at the end of the text.
  for (std::string_view body : {R"({"version":"1.0.0","url":"u","signature":"s"})" "\0"sv,
                                R"({"version":"1.0.0","url":"u","signature":"s"})" "\0 garbage"sv,
                                R"({"version":"1.0.0","url":"u","signature":"s"} )" "\0}"sv,
                                R"({"version":"1.0.0","url":"u)" "\0" R"(","signature":"s"})"sv}) {
    // The four bodies put the zero byte after a complete object, before trailing text, between a
    // trailing space and a stray brace, and inside a string value.
    auto manifest = read_manifest(body);
    EXPECT_FALSE(manifest) << "read: " << body.substr(0, body.find('\0'));
  }
}

// Hundreds of thousands of small values in one container: each is read in one
// pass (a reader that went over the container again after each of them would
// hold the test for hours), and refused or read as a small one would be.
TEST(ManifestReader, AManifestAtTheSizeBoundOfManySmallPartsIsReadInOnePass) {
  for (const testing::LargeManifest& c : testing::large_manifests()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.body.size(), kMaxManifestBytes);
    auto manifest = read_manifest(c.body);
    if (c.error) {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error(), c.error);
    } else {
      ASSERT_TRUE(manifest) << manifest.error();
      EXPECT_EQ(select_package(manifest.value())->url, "https://x/a");
    }
  }
}

TEST(ManifestReader, NestingPastTheBoundIsRefusedAtOnce) {
  // Compared exactly, so lists, objects and the all-bracket body must all fail with this same
  // text.
  const std::string deeper = "invalid JSON: the update manifest nests arrays and objects deeper than 127 levels";
  // The manifest's own object is the first level.
  auto lists = [](int levels) {
    // The outer object counts as level one, so levels - 1 brackets reach the requested depth:
    // lists(3) puts "x":[[]] inside it, three levels.
    return R"({"version":"1.0.0","url":"https://x/a","signature":"s","x":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  auto objects = [](int levels) {
    std::string body = R"({"version":"1.0.0","url":"https://x/a","signature":"s")";
    // Each pass opens one more object beside a null member; closing with levels braces shuts these
    // and the outer object, so objects(2) ends in ,"x":{"y":null}}.
    for (int level = 1; level < levels; ++level) body += R"(,"x":{"y":null)";
    return body + std::string(levels, '}');
  };
  // Containers side by side nest no deeper than one of them: 200 lists under a
  // key nobody reads, and 200 platform entries before ours.
  auto siblings = [] {
    std::string body = R"({"version":"1.0.0","x":[)";
    for (int n = 0; n < 200; ++n) body += "[],";
    body += R"([]],"platforms":{)";
    for (int n = 0; n < 200; ++n) body += R"("p)" + std::to_string(n) + R"(":{"url":"https://x/p","signature":"s"},)";
    return body + R"("windows-x86_64":{"url":"https://x/a","signature":"s"}}})";
  };
  struct Case {
    const char* name;
    std::string body;
    bool reads;
  } cases[] = {
      {"many sibling lists and objects", siblings(), true},
      {"lists to the bound", lists(127), true},
      {"lists past it", lists(128), false},
      {"objects to the bound", objects(127), true},
      {"objects past it", objects(128), false},
      // A tree this deep would take hundreds of MB; the reader stops at its 128th byte.
      {"nothing but opening brackets, at the size bound", std::string(kMaxManifestBytes, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = read_manifest(c.body);
    if (c.reads) {
      ASSERT_TRUE(manifest) << manifest.error();
      EXPECT_EQ(select_package(manifest.value())->url, "https://x/a");
    } else {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error(), deeper);
    }
  }
}

// Both the literal {{name}} and the percent-encoded %7B%7Bname%7D%7D forms are replaced. The
// results show target as windows, arch as x86_64, bundle_type as nsis, and the full version with
// its pre-release part. Text without placeholders is kept as is.
TEST(EndpointText, ReplacesBothFormsOfEachPlaceholder) {
  SemVer version = *SemVer::parse("1.2.3-beta.1");
  EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", version),
            "https://h/windows/x86_64/1.2.3-beta.1?b=nsis");
  EXPECT_EQ(expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", version),
            "https://h/windows-x86_64/1.2.3-beta.1");
  EXPECT_EQ(expand_endpoint("https://h/updates/latest.json", version), "https://h/updates/latest.json");
}

// Default settings hold no endpoint, and the error text is compared in full.
TEST(Updater, BuildNeedsAnEndpoint) {
  auto built = Updater::build(UpdaterSettings{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Updater does not have any endpoints set.");
}

TEST(Updater, InstallerArgumentsEndWithTheStartArguments) {
  // The four fixed flags come first, then each start argument in order as its own element, even
  // one containing a space.
  EXPECT_EQ(installer_arguments({}), (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS"}));
  EXPECT_EQ(installer_arguments({"zader-odor://pair?code=1", "two words"}),
            (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS", "zader-odor://pair?code=1", "two words"}));
}

}  // namespace
}  // namespace ruri::update
