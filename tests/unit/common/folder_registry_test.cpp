#include "common/folder_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/folder_end_began.h"

namespace ruri {
namespace {

namespace fs = std::filesystem;

class FolderRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ruri-folder-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    world_ = pattern;
  }
  void TearDown() override { fs::remove_all(world_); }

  // A maker as the installer's: a new folder with a file in it.
  FolderRegistry::Maker maker(const std::string& name) {
    return [this, name]() -> Result<fs::path> {
      fs::path folder = world_ / name;
      fs::create_directory(folder);
      std::ofstream(folder / "installer") << "#!/bin/sh\n";
      return folder;
    };
  }

  fs::path world_;
};

// A limit no test reaches: a maker that stayed counted would hang the end until the test times out.
constexpr std::chrono::hours kNoLimit{1};

TEST_F(FolderRegistryTest, TheEndRemovesWhatIsRegisteredAndLeavesWhatWasTakenOut) {
  FolderRegistry folders(kNoLimit);
  auto waiting = folders.make(maker("waiting"));
  auto started = folders.make(maker("started"));
  auto dropped = folders.make(maker("dropped"));
  ASSERT_TRUE(waiting && started && dropped);
  // Makers that fail register nothing and do not hold the end up.
  EXPECT_EQ(folders.make([] { return Result<fs::path>(make_error("no room")); }).error(), "no room");
  EXPECT_THROW((void)folders.make([]() -> Result<fs::path> { throw std::runtime_error("thrown"); }),
               std::runtime_error);

  EXPECT_TRUE(folders.take_out(started.value()));  // a program runs from it
  fs::remove_all(dropped.value());                  // its owner removed it
  EXPECT_TRUE(folders.take_out(dropped.value()));
  fs::create_directory(dropped.value());  // the same name, no longer ours
  folders.remove_all();

  EXPECT_FALSE(fs::exists(waiting.value()));
  EXPECT_TRUE(fs::exists(started.value() / "installer"));
  EXPECT_TRUE(fs::exists(dropped.value()));

  // Closed: nothing starts from a folder and nothing is made.
  EXPECT_FALSE(folders.take_out(started.value()));
  bool called = false;
  auto late = folders.make([&] {
    called = true;
    return maker("late")();
  });
  EXPECT_FALSE(late);
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(world_ / "late"));
  folders.remove_all();  // a second end returns
}

TEST_F(FolderRegistryTest, AnEndThatBeginsWhileAFolderIsBeingMadeWaitsForItAndRemovesIt) {
  FolderRegistry folders(kNoLimit);
  std::promise<void> in_maker, let_go;
  auto made = std::async(std::launch::async, [&] {
    return folders.make([&] {
      auto folder = maker("being-made")();
      in_maker.set_value();
      let_go.get_future().wait();
      return folder;
    });
  });
  in_maker.get_future().wait();
  std::atomic<bool> ended{false};
  std::thread end([&] {
    folders.remove_all();
    ended = true;
  });
  EXPECT_TRUE(testing_support::end_began(folders)) << "the end never began";
  EXPECT_FALSE(ended);  // it waits for the maker
  let_go.set_value();
  end.join();
  EXPECT_TRUE(made.get());
  EXPECT_FALSE(fs::exists(world_ / "being-made"));
}

// Waits, bounded, until this process's thread `tid` sleeps in the kernel (as
// on a condition it waits for), or until `returned`.
bool sleeps_or_returned(pid_t tid, const std::atomic<bool>& returned) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!returned) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The state follows the thread's name, which ends at the last parenthesis.
    size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Two ends at once (Quit and a lost display, say): the second must not end the
// process while the first still removes the folders.
TEST_F(FolderRegistryTest, ASecondEndReturnsOnlyOnceTheFirstHasRemovedTheFolders) {
  FolderRegistry folders(kNoLimit);
  auto waiting = folders.make(maker("waiting"));
  ASSERT_TRUE(waiting);
  // A folder still being made holds the first end up for as long as the test likes.
  std::promise<void> in_maker, let_go;
  auto made = std::async(std::launch::async, [&] {
    return folders.make([&] {
      in_maker.set_value();
      let_go.get_future().wait();
      return maker("being-made")();
    });
  });
  in_maker.get_future().wait();
  std::thread first([&] { folders.remove_all(); });
  ASSERT_TRUE(testing_support::end_began(folders)) << "the first end never began";

  std::promise<pid_t> second_tid;
  std::atomic<bool> returned{false};
  bool left_a_folder = true;
  std::thread second([&] {
    second_tid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    folders.remove_all();
    left_a_folder = fs::exists(waiting.value()) || fs::exists(world_ / "being-made");
    returned = true;
  });
  EXPECT_TRUE(sleeps_or_returned(second_tid.get_future().get(), returned)) << "the second end neither waits nor returns";
  let_go.set_value();
  second.join();
  first.join();
  EXPECT_FALSE(left_a_folder) << "the second end returned before the folders were gone";
  EXPECT_TRUE(made.get());  // made in time for the first end, which removed it
  EXPECT_FALSE(fs::exists(waiting.value()));
}

TEST_F(FolderRegistryTest, AFolderMadeAfterTheEndStoppedWaitingIsRemovedByItsMaker) {
  FolderRegistry folders(std::chrono::milliseconds(0));
  std::promise<void> in_maker, let_go;
  auto made = std::async(std::launch::async, [&] {
    return folders.make([&] {
      auto folder = maker("stuck")();
      in_maker.set_value();
      let_go.get_future().wait();
      return folder;
    });
  });
  in_maker.get_future().wait();
  folders.remove_all();  // does not wait
  EXPECT_TRUE(fs::exists(world_ / "stuck"));
  let_go.set_value();
  auto result = made.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the program is ending");
  EXPECT_FALSE(fs::exists(world_ / "stuck"));
}

}  // namespace
}  // namespace ruri
