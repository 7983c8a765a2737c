/*
 * Tests the "|"-joined hand-over text and the private folder that open_private_folder opens. The
 * first test shows that encoding joins the working directory and each argument with "|" and that
 * decoding splits at every "|", so an argument holding "|" does not survive a round trip. The
 * second test builds a fresh folder tree per case under a mkdtemp root and calls
 * open_private_folder with a chosen owner. It then uses lstat to check that a refused folder keeps
 * its mode and that anything that is not a folder is left as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/single_instance.h"

using ruri::Result;
using ruri::shell::decode_hand_over;
using ruri::shell::encode_hand_over;
using ruri::shell::HandOver;
using ruri::shell::open_private_folder;

TEST(HandOver, TextRoundTripAndCutting) {
  HandOver sent{"/home/ana", {"/usr/bin/zader-odor-desktop", "zader-odor://connect"}};
  // The fields are joined by a single "|" with no escaping: working directory first, then each
  // argument in order.
  EXPECT_EQ(encode_hand_over(sent), "/home/ana|/usr/bin/zader-odor-desktop|zader-odor://connect");
  HandOver read = decode_hand_over(encode_hand_over(sent));
  EXPECT_EQ(read.working_directory, sent.working_directory);
  EXPECT_EQ(read.arguments, sent.arguments);
  // An argument holding "|" arrives as several arguments.
  EXPECT_EQ(decode_hand_over("/w|prog|a|b").arguments, (std::vector<std::string>{"prog", "a", "b"}));
  // With no "|" there is only a working directory and no arguments, while a trailing "|" gives one
  // empty argument, so the two cases differ only by that separator.
  EXPECT_EQ(decode_hand_over("/w").arguments, std::vector<std::string>{});
  EXPECT_EQ(decode_hand_over("/w|").arguments, std::vector<std::string>{""});
}

// The folder that holds the lock and the socket when there is no runtime folder:
// used only when it is this user's own with mode 0700, never loosened or taken over.
TEST(HandOver, PrivateFolderIsUsedOnlyWhenItIsTheUsersOwnWithMode0700) {
  char pattern[] = "/tmp/ruri-private-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // The effective user id stands for "the user"; the case that passes me + 1 makes the same 0700
  // folder count as another user's.
  const unsigned me = ::geteuid();
  using Prepare = std::function<void(const std::filesystem::path&)>;
  // Returns a preparer that creates the folder and its parents and then sets the mode with chmod,
  // since create_directories alone is subject to the umask.
  auto folder_of_mode = [](mode_t mode) -> Prepare {
    return [mode](const std::filesystem::path& path) {
      std::filesystem::create_directories(path);
      ::chmod(path.c_str(), mode);
    };
  };
  struct Case {
    const char* name;
    Prepare prepare;
    unsigned owner;
    bool used;
    int mode_after;  // -1: something that is not a folder stays as it is
  };
  const std::vector<Case> cases = {
      {"missing, in a cache folder that is missing too", [](const auto&) {}, me, true, 0700},
      {"own, 0700", folder_of_mode(0700), me, true, 0700},
      {"own, open to others", folder_of_mode(0755), me, false, 0755},
      {"own, open to the group", folder_of_mode(0770), me, false, 0770},
      {"own, with no access for the user", folder_of_mode(0000), me, false, 0000},
      {"another user's, 0700", folder_of_mode(0700), me + 1, false, 0700},
      {"a link to the user's own 0700 folder",
       [&](const std::filesystem::path& path) {
         folder_of_mode(0700)(root / "elsewhere");
         std::filesystem::create_directories(path.parent_path());
         std::filesystem::create_directory_symlink(root / "elsewhere", path);
       },
       me, false, -1},
      {"a file",
       [](const std::filesystem::path& path) {
         std::filesystem::create_directories(path.parent_path());
         std::ofstream(path) << "x";
       },
       me, false, -1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered subtree, so no case sees another's folders; in the first
    // case neither the cache folder nor the folder exists yet.
    const std::filesystem::path cache = root / std::to_string(index++) / "cache";
    const std::filesystem::path path = cache / "io.rorav.ruri.app-instance";
    c.prepare(path);
    Result<int> opened = open_private_folder(path, c.owner);
    // The error text is streamed only on failure, so an unexpected refusal shows its reason.
    EXPECT_EQ(opened.ok(), c.used) << (opened ? "" : opened.error());
    if (opened) ::close(opened.value());
    struct stat info {};
    // lstat rather than stat, so the link case reports the link itself and not the 0700 folder it
    // points at.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    if (c.mode_after < 0) {
      EXPECT_FALSE(S_ISDIR(info.st_mode));
      continue;
    }
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(static_cast<int>(info.st_mode & 0777), c.mode_after);
    ::chmod(path.c_str(), 0700);
    EXPECT_TRUE(std::filesystem::is_empty(path));
    ASSERT_EQ(::stat(cache.c_str(), &info), 0);
    // index was already incremented for this case, so index == 1 is the first case, the one where
    // the cache folder also had to be made.
    if (index == 1) {  // a missing cache folder is made private too
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
  }
  std::filesystem::remove_all(root);
}
