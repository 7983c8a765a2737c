#include "shell/task_runtime.h"

#include <gtest/gtest.h>

#include <future>

TEST(TaskRuntime, ATaskThatBlocksDoesNotHoldUpTheNext) {
  ruri::shell::TaskRuntime runtime(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime.spawn([released] { released.wait(); });
  EXPECT_EQ(runtime.block_on([] { return 7; }), 7);
  release.set_value();
}
