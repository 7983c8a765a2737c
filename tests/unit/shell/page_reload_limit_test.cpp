#include "shell/page_reload_limit.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ruri::shell {
namespace {

using std::chrono::seconds;
using Clock = PageReloadLimit::Clock;

// Ends the web process at `at` (seconds from the start) and loads the page
// again when the limit says; returns the decision.
struct Page {
  PageReloadLimit limit;
  Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);

  PageReloadLimit::Decision end_at(double at) {
    auto now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    PageReloadLimit::Decision decision = limit.ended(now);
    limit.reloaded(now + decision.delay);
    return decision;
  }
};

TEST(PageReloadLimit, ThreeAtOnceThenOnceAMinute) {
  Page page;
  for (double at : {0.0, 1.0, 2.0}) {
    auto decision = page.end_at(at);
    EXPECT_EQ(decision.delay, Clock::duration::zero()) << at;
    EXPECT_FALSE(decision.limit_starts) << at;
  }
  auto fourth = page.end_at(3.0);
  EXPECT_TRUE(fourth.limit_starts);
  EXPECT_EQ(fourth.delay, seconds(59)) << "a minute after the last load";
  // Loaded at 62; every later end within a minute of its load waits for the minute.
  for (double at : {62.5, 122.5, 183.0}) {
    auto decision = page.end_at(at);
    EXPECT_FALSE(decision.limit_starts) << at;
    EXPECT_GE(decision.delay, seconds(59)) << at;
    EXPECT_LE(decision.delay, seconds(60)) << at;
  }
}

TEST(PageReloadLimit, APageThatLivesAMinuteLoadsAtOnceAgain) {
  Page page;
  for (double at : {0.0, 1.0, 2.0, 3.0}) page.end_at(at);  // the last waits until 62
  auto decision = page.end_at(62.0 + 61.0);
  EXPECT_EQ(decision.delay, Clock::duration::zero());
  EXPECT_EQ(page.end_at(124.0).delay, Clock::duration::zero());
  EXPECT_EQ(page.end_at(125.0).delay, Clock::duration::zero());
  EXPECT_TRUE(page.end_at(126.0).limit_starts);
}

TEST(PageReloadLimit, EndsSpreadOverMoreThanAMinuteAreNeverHeldBack) {
  Page page;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(page.end_at(i * 21.0).delay, Clock::duration::zero()) << i;
}

}  // namespace
}  // namespace ruri::shell
