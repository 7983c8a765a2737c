#include "common/diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ruri {
namespace {

using namespace std::chrono_literals;

// Takes everything the buffer holds, as its writer would.
std::vector<std::string> write_out(DiagnosticBuffer& buffer) {
  std::vector<std::string> texts;
  while (buffer.bytes_held() > 0 || !buffer.drain_until(std::chrono::steady_clock::now())) {
    texts.push_back(buffer.next());
    buffer.written();
  }
  return texts;
}

TEST(DiagnosticBuffer, KeepsOrderAndDropsWhatFindsNoRoomWithOneCountWhereTheGapIs) {
  const std::string a = std::string(80, 'a') + "\n";
  const std::string b = std::string(80, 'b') + "\n";
  const std::string notice = "[zader-odor] dropped 3 lines of diagnostics while standard error was not draining\n";
  DiagnosticBuffer buffer(200);
  EXPECT_TRUE(buffer.offer(a));
  EXPECT_TRUE(buffer.offer(b));
  EXPECT_FALSE(buffer.offer(std::string(80, 'c') + "\n"));
  // Small enough alone, but the count of what was dropped must fit before it.
  EXPECT_FALSE(buffer.offer("d\n"));
  EXPECT_LE(buffer.bytes_held(), 200u);

  // The writer takes the first line; what it holds still counts until written.
  EXPECT_EQ(buffer.next(), a);
  EXPECT_FALSE(buffer.offer(std::string(80, 'e') + "\n"));
  buffer.written();
  EXPECT_TRUE(buffer.offer("f\n"));
  EXPECT_EQ(buffer.bytes_held(), b.size() + notice.size() + 2);

  EXPECT_EQ(write_out(buffer), (std::vector<std::string>{b, notice, "f\n"}));
  EXPECT_EQ(buffer.bytes_held(), 0u);
}

TEST(DiagnosticBuffer, CountsDroppedLinesEvenWhenNothingFollows) {
  DiagnosticBuffer buffer(10);
  EXPECT_TRUE(buffer.offer("12345678\n"));
  EXPECT_FALSE(buffer.offer("x\n"));
  std::vector<std::string> expected{
      "12345678\n", "[zader-odor] dropped 1 line of diagnostics while standard error was not draining\n"};
  EXPECT_EQ(write_out(buffer), expected);
  EXPECT_TRUE(buffer.drain_until(std::chrono::steady_clock::now()));
}

TEST(DiagnosticBuffer, AWaitingWriterTakesHalfTheRoomGoesOnOnceThereIsRoomAndLosesNothing) {
  DiagnosticBuffer buffer(24);
  buffer.put("0123456789\n");
  std::atomic<bool> kept{false};
  std::thread waiting([&] {
    buffer.put("abcdefghij\n");
    kept = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(kept);
  // The other half is there for a text that cannot wait.
  EXPECT_TRUE(buffer.offer("main\n"));
  EXPECT_EQ(buffer.next(), "0123456789\n");
  buffer.written();
  EXPECT_EQ(buffer.next(), "main\n");
  buffer.written();
  waiting.join();
  EXPECT_TRUE(kept);
  // A line longer than the whole buffer is taken once nothing else is held.
  std::thread long_line([&] { buffer.put(std::string(100, 'z') + "\n"); });
  EXPECT_EQ(buffer.next(), "abcdefghij\n");
  buffer.written();
  long_line.join();
  EXPECT_EQ(write_out(buffer), std::vector<std::string>{std::string(100, 'z') + "\n"});
}

TEST(DiagnosticBuffer, WaitsForAStalledWriterNoLongerThanItsDeadline) {
  DiagnosticBuffer buffer(8);
  EXPECT_TRUE(buffer.offer("1234567\n"));
  (void)buffer.next();  // and never written, as with a stalled standard error
  auto soon = std::chrono::steady_clock::now() + 20ms;
  EXPECT_FALSE(buffer.put_until("later\n", soon));
  EXPECT_FALSE(buffer.drain_until(std::chrono::steady_clock::now() + 20ms));
  buffer.written();
  EXPECT_EQ(write_out(buffer),
            std::vector<std::string>{
                "[zader-odor] dropped 1 line of diagnostics while standard error was not draining\n"});
}

}  // namespace
}  // namespace ruri
