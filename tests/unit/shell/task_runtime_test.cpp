/*
 * Tests TaskRuntime and what a fatal error does off the main thread. The main test crosses two
 * faults, a lookup of unmanaged state and a lock whose holder threw, with three places: a runtime
 * task, a thread from spawn_thread, and a plain thread that blocks on a task under run_thread_top.
 * Each time it captures stderr to find the fault's message and checks that the work stopped at the
 * fault. The death test checks that an exception escaping a thread ends the process with code 101
 * once install_terminate_handler is set.
 */
#include "shell/task_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "common/fatal.h"
#include "common/guarded.h"
#include "shell/state_registry.h"
#include "shell/thread.h"
#include "support/captured_stderr.h"

namespace {

struct NeverRegistered {};

TEST(TaskRuntime, ATaskThatBlocksDoesNotHoldUpTheNext) {
  // With one worker, block_on still gets its answer while the spawned task is blocked; release
  // comes last so that the blocked task can end before runtime is destroyed.
  ruri::shell::TaskRuntime runtime(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime.spawn([released] { released.wait(); });
  EXPECT_EQ(runtime.block_on([] { return 7; }), 7);
  release.set_value();
}

// Off the main thread a fatal error ends the work it happened in, with its
// message; the process, and the thread's other work, run on.
TEST(FatalErrorOffTheMainThread, EndsOnlyTheTaskOrThreadItHappensIn) {
  ruri::shell::StateRegistry registry;
  ruri::Guarded<int> broken(0);
  // The exception thrown inside with_lock leaves the lock marked broken, which the "broken lock"
  // fault then hits through a later with_lock.
  EXPECT_THROW(broken.with_lock([](int&) -> int { throw std::runtime_error("holder failed"); }, "Dashboard"),
               std::runtime_error);
  struct Fault {
    const char* name;
    std::function<void()> hit;
    const char* message;
  };
  const Fault faults[] = {
      {"missing state", [&] { (void)registry.get<NeverRegistered>(); }, "state not managed for field"},
      {"broken lock", [&] { broken.with_lock([](int& v) { return v; }, "Dashboard"); },
       "the Dashboard lock is broken"},
  };
  using Where = std::function<void(std::function<void()>)>;
  const std::pair<const char*, Where> places[] = {
      {"a task", [](std::function<void()> body) {
         ruri::shell::TaskRuntime runtime(1);
         std::promise<void> ended;
         runtime.spawn([&] {
           // Done sets the promise in its destructor, so ended is signalled even when body stops
           // by unwinding rather than returning.
           struct Done {
             std::promise<void>& ended;
             ~Done() { ended.set_value(); }
           } done{ended};
           body();
         });
         ended.get_future().wait();
         // The runtime serves the next task as before.
         EXPECT_EQ(runtime.block_on([] { return 7; }), 7);
       }},
      {"a named thread", [](std::function<void()> body) {
         auto thread = ruri::shell::spawn_thread("fault", 1 << 20, body);
         ASSERT_TRUE(thread) << thread.error();
         thread.value()->join();
       }},
      {"a thread waiting on a task", [](std::function<void()> body) {
         ruri::shell::TaskRuntime runtime(1);
         bool ended_by_fatal = false;
         // run_thread_top returns false when its body ended by a fatal error, here one raised
         // inside the task that block_on waited for.
         std::thread([&] { ended_by_fatal = !ruri::run_thread_top([&] { runtime.block_on(body); }); }).join();
         EXPECT_TRUE(ended_by_fatal);
       }},
  };
  for (const auto& [place, run] : places) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(fault.name) + " in " + place);
      bool went_on = false;
      ruri::testing_support::CapturedStderr captured;
      run([&] {
        fault.hit();
        went_on = true;
      });
      // went_on is set only after hit() returns, so it stays false when the fault ended the work.
      EXPECT_FALSE(went_on);
      EXPECT_NE(captured.text().find(fault.message), std::string::npos);
    }
  }
}

TEST(FatalErrorDeathTest, WhatEscapesAThreadEndsTheProcessWithItsMessageAnd101) {
  EXPECT_EXIT(
      {
        ruri::install_terminate_handler();
        std::thread([] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                 "no thread for the hand-over"); })
            .join();
      },
      testing::ExitedWithCode(101), "unhandled exception: no thread for the hand-over");
}

}  // namespace
