/*
 * Tests StateRegistry, which holds one shared value per type. manage keeps the first value of a
 * type and returns false for later ones, and try_get returns null for a type never managed. get on
 * such a type ends the process with code 101 and a message naming the type.
 */
#include "shell/state_registry.h"

#include <gtest/gtest.h>

namespace {
struct Counter {
  int value;
};
struct NeverRegistered {};
}  // namespace

TEST(StateRegistry, KeepsTheFirstValueOfAType) {
  ruri::shell::StateRegistry registry;
  EXPECT_TRUE(registry.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(registry.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(registry.get<Counter>()->value, 1);
  EXPECT_EQ(registry.try_get<NeverRegistered>(), nullptr);
}

TEST(StateRegistryDeathTest, LookingUpAMissingTypeIsFatal) {
  ruri::shell::StateRegistry registry;
  EXPECT_EXIT(registry.get<NeverRegistered>(), testing::ExitedWithCode(101), "NeverRegistered");
}
