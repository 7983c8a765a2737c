// The installer's start against the process's own end: once an end has begun,
// no installer starts, even while the end still waits and its folder is there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/folder_registry.h"
#include "common/folders_at_end.h"
#include "shell/installer_start.h"
#include "support/folder_end_began.h"
#include "update/installer_package.h"

namespace ruri::update {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail_with(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  _exit(1);
}

// Runs in a child process of its own: it ends the process's folder registry for good.
[[noreturn]] void start_once_the_end_has_begun() {
  char pattern[] = "/tmp/ruri-installer-start-XXXXXX";
  if (!mkdtemp(pattern)) fail_with("no temporary folder");
  fs::path world = pattern;
  setenv("TMPDIR", pattern, 1);
  fs::path started = world / "started";
  std::string script = "#!/bin/sh\n: > '" + started.string() + "'\n";
  auto installer = check_installable(std::vector<uint8_t>(script.begin(), script.end()));
  if (!installer) fail_with("not installable: " + installer.error());
  fs::path folder = installer->program().parent_path();

  // A folder still being made holds the end up, its installer's folder still there.
  std::promise<void> in_maker, let_go;
  auto made = std::async(std::launch::async, [&] {
    return folders_at_end().make([&] {
      in_maker.set_value();
      let_go.get_future().wait();
      return shell::make_temp_folder();
    });
  });
  in_maker.get_future().wait();
  std::thread end(remove_folders_at_end);
  if (!testing_support::end_began(folders_at_end())) fail_with("the end never began");
  if (!fs::exists(installer->program())) fail_with("the end did not wait");

  Status while_ending = installer->start({});
  let_go.set_value();
  end.join();
  (void)made.get();
  Status after_the_end = installer->start({});

  std::string why;
  for (const Status* status : {&while_ending, &after_the_end}) {
    if (*status) why += "an installer started once the end had begun\n";
    else if (status->error() != "the program is ending") why += "refused with: " + status->error() + "\n";
  }
  if (fs::exists(folder)) why += "the end left the installer's folder\n";
  fs::remove_all(world);
  if (!why.empty()) fail_with(why);
  _exit(0);
}

TEST(InstallerStartDeathTest, NoInstallerStartsOnceTheProcessHasBegunToEnd) {
  EXPECT_EXIT(start_once_the_end_has_begun(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ruri::update
