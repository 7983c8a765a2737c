/*
 * Tests BlockingQueue, whose push takes an item with a weight measured against the queue's
 * capacity. The cases cover a producer held until the queue drains to half, an oversized item
 * taken by an empty queue, close releasing waiters, and order kept under load.
 */
#include "common/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using ruri::BlockingQueue;
using namespace std::chrono_literals;

TEST(BlockingQueue, AFullQueueHoldsItsProducerUntilItHasDrainedToHalf) {
  BlockingQueue<int> queue(10);
  // Three items of weight 3 hold 9 of 10, so a fourth of weight 3 would reach 12.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.push(i, 3));
  std::atomic<bool> pushed{false};
  std::thread producer([&] { pushed = queue.push(4, 3); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);
  // 6 of 10 left: the item would fit, but the producer waits for half.
  EXPECT_EQ(queue.pop(), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);
  // Now 3 is held, which is within half of 10, so the waiting push goes through.
  EXPECT_EQ(queue.pop(), 2);
  producer.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(queue.pop(), 3);
  EXPECT_EQ(queue.pop(), 4);
}

TEST(BlockingQueue, AnEmptyQueueTakesAnItemHeavierThanItsCapacity) {
  BlockingQueue<std::string> queue(8);
  ASSERT_TRUE(queue.push("heavy", 100));
  EXPECT_EQ(queue.pop(), "heavy");
}

TEST(BlockingQueue, ClosingWakesAWaitingProducerAndLetsConsumersDrain) {
  BlockingQueue<int> queue(2);
  ASSERT_TRUE(queue.push(1, 2));
  std::atomic<int> result{-1};
  // The queue already holds 2 of 2, so this push waits until close makes it return false.
  std::thread producer([&] { result = queue.push(2, 2) ? 1 : 0; });
  std::this_thread::sleep_for(100ms);
  queue.close();
  producer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_FALSE(queue.push(3));
}

TEST(BlockingQueue, ManyItemsThroughASmallQueueKeepTheirOrder) {
  BlockingQueue<int> queue(16);
  const int kItems = 100000;
  std::thread producer([&] {
    // Weights cycle from 1 to 5, so the producer keeps blocking and waking.
    for (int i = 0; i < kItems; ++i) queue.push(i, 1 + i % 5);
    queue.close();
  });
  std::vector<int> taken;
  while (auto item = queue.pop()) taken.push_back(*item);
  producer.join();
  ASSERT_EQ(taken.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(taken[i], i);
}

}  // namespace
