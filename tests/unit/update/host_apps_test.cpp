#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// What else runs on this machine is not this test's: it looks at its own row of
// the live list, and tests for the host applications on listings it makes.
TEST(HostApps, TheLiveListShowsThisProcessInTheFormTheHostTestReads) {
  auto listing = shell::process_list_csv();
  ASSERT_TRUE(listing) << listing.error();
  std::string own_row = "\"update_tests\",\"" + std::to_string(getpid()) + "\"\n";
  size_t at = listing->find(own_row);
  ASSERT_NE(at, std::string::npos) << own_row << " not in\n" << listing.value();
  EXPECT_TRUE(at == 0 || (*listing)[at - 1] == '\n') << "the row does not start a line";
  EXPECT_FALSE(host_apps_listed(own_row));
  EXPECT_TRUE(host_apps_listed(own_row + "\"AfterFX.exe\",\"" + std::to_string(getpid() + 1) + "\"\n"));
}

struct FirstArgumentCase {
  const char* name;
  const char* first_argument;
  const char* image_name;
  friend void PrintTo(const FirstArgumentCase& c, std::ostream* out) { *out << c.first_argument; }
};

class WindowsProgramsByFirstArgument : public ::testing::TestWithParam<FirstArgumentCase> {};

// posix_spawn returns once the child has begun its exec, before the new
// program's arguments show in /proc: waits, bounded, until they do.
bool shows_first_argument(pid_t pid, const std::string& first) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string command_line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (command_line.compare(0, first.size() + 1, first + '\0') == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A Windows program run by Wine has Wine's loader as its executable; the
// listing names it by its first argument. Real processes stand in for it.
TEST_P(WindowsProgramsByFirstArgument, AreListedUnderTheirWindowsName) {
  std::string first = GetParam().first_argument;
  std::string second = "600";
  char* argv[] = {first.data(), second.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  bool shown = shows_first_argument(pid, first);
  auto listing = shell::process_list_csv();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(shown) << "the child's command line never showed " << first;
  ASSERT_TRUE(listing) << listing.error();
  std::string row = "\"" + std::string(GetParam().image_name) + "\",\"" + std::to_string(pid) + "\"\n";
  EXPECT_NE(listing->find(row), std::string::npos) << row << " not in\n" << listing.value();
}

// The names are not the host applications', so that no other test on this
// machine sees one of them running.
INSTANTIATE_TEST_SUITE_P(
    Wine, WindowsProgramsByFirstArgument,
    ::testing::Values(
        FirstArgumentCase{"drive_path", "C:\\Program Files\\Rorav\\Probe Tool 2025\\Probe Tool.exe", "Probe Tool.exe"},
        FirstArgumentCase{"prefix_path", "/home/user/.wine/drive_c/Program Files/Rorav/probe-tool.EXE", "probe-tool.EXE"},
        FirstArgumentCase{"drive_path_without_extension", "C:\\Rorav\\probe-tool", "probe-tool"},
        FirstArgumentCase{"native_program", "/usr/local/bin/renamed-probe-tool", "sleep"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruri::update
