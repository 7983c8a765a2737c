#include <gtest/gtest.h>

#include "shell/process_list.h"
#include "update/update_loop.h"

namespace ruri::update {
namespace {

struct ListingCase {
  const char* name;
  std::string listing;
  bool running;
};

class HostAppListings : public ::testing::TestWithParam<ListingCase> {};

TEST_P(HostAppListings, FindsOnlyTheQuotedImageNames) {
  EXPECT_EQ(host_apps_listed(GetParam().listing), GetParam().running);
}

INSTANTIATE_TEST_SUITE_P(
    Search, HostAppListings,
    ::testing::Values(ListingCase{"empty", "", false},
                      ListingCase{"others", "\"bash\",\"1\"\n\"zader-odor-desktop\",\"2\"\n", false},
                      ListingCase{"after_effects_any_case", "\"bash\",\"1\"\n\"AfterFX.exe\",\"2\"\n", true},
                      ListingCase{"premiere", "\"Adobe Premiere Pro.exe\",\"9\"\n", true},
                      ListingCase{"longer_name", "\"notafterfx.exe\",\"3\"\n\"afterfx.exe.bak\",\"4\"\n", false},
                      ListingCase{"unquoted", "afterfx.exe,3\n", false},
                      ListingCase{"invalid_utf8_around", "\"\xff\xfe\",\"1\"\n\"AFTERFX.EXE\",\"2\"\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostApps, AnUnreadableListCountsAsRunning) {
  EXPECT_TRUE(host_apps_listed(Result<std::string>(make_error("no /proc"))));
}

TEST(HostApps, TheLiveListShowsThisProcess) {
  // This test's own process must appear as a quoted image name.
  auto listing = shell::process_list_csv();
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_NE(listing->find("\"update_tests\","), std::string::npos);
  EXPECT_FALSE(host_apps_running());
}

}  // namespace
}  // namespace ruri::update
