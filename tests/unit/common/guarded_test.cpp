/*
 * Checks that Guarded hands its value to a function under the lock and returns that function's
 * result, and that a throwing holder marks it broken so the next named taker exits with code 101.
 */
#include "common/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Guarded, EditsUnderTheLock) {
  ruri::Guarded<int> value(1);
  int seen = value.with_lock([](int& v) { return ++v; });
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(value.broken());
}

TEST(GuardedDeathTest, AHolderThatEndsAbnormallyBreaksTheLockForTheNextTaker) {
  ruri::Guarded<int> value(1);
  EXPECT_THROW(value.with_lock([](int&) -> int { throw std::runtime_error("boom"); }, "Dashboard"), std::runtime_error);
  EXPECT_TRUE(value.broken());
  EXPECT_EXIT(value.with_lock([](int& v) { return v; }, "Dashboard"), testing::ExitedWithCode(101),
              "the Dashboard lock is broken");
}
