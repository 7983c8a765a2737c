#include "common/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

TEST(DiagnosticBuffer, AWaitingTextTooLargeForItsHalfIsKeptOnceWhatCameBeforeIsWrittenEvenAsMoreComes) {
  DiagnosticBuffer buffer(100);
  EXPECT_TRUE(buffer.offer("trickle 0\n"));
  const std::string large = std::string(70, 'L') + "\n";
  std::thread waiting([&] { buffer.put(large); });
  // A trickle of texts that cannot wait, each kept before the one ahead of it is
  // written: the buffer never empties.
  std::vector<std::string> order;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int i = 1; std::chrono::steady_clock::now() < deadline; ++i) {
    order.push_back(buffer.next());
    if (order.back() == large) break;
    EXPECT_TRUE(buffer.offer("trickle " + std::to_string(i) + "\n"));
    buffer.written();
  }
  buffer.written();
  bool had_its_turn = order.back() == large;
  while (order.back() != large) {  // lets it in, so that it can be joined
    order.push_back(buffer.next());
    buffer.written();
  }
  waiting.join();
  ASSERT_TRUE(had_its_turn) << "the large text waited until the buffer was empty";
  for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_EQ(order[i], "trickle " + std::to_string(i) + "\n");
}

TEST(DiagnosticBuffer, OnceClosedNothingWaitsAndNoDrainSucceeds) {
  DiagnosticBuffer buffer(16);
  buffer.put("0123456\n");
  (void)buffer.next();
  std::thread waiting([&] { buffer.put("abcdefgh\n"); });
  buffer.close();
  waiting.join();  // returns without anyone writing
  buffer.put(std::string(100, 'x'));
  EXPECT_FALSE(buffer.offer("y\n"));
  EXPECT_FALSE(buffer.put_until("z\n", std::chrono::steady_clock::now() + 10s));
  EXPECT_FALSE(buffer.drain_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(buffer.bytes_held(), 0u);
}

// A pipe whose write end is non-blocking, as a process that shares it may make
// standard error; the read end is the test's.
struct NonBlockingPipe {
  NonBlockingPipe() {
    EXPECT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  }
  ~NonBlockingPipe() {
    for (int end : ends)
      if (end >= 0) ::close(end);
  }
  void close_read_end() {
    ::close(ends[0]);
    ends[0] = -1;
  }
  // Small writes share the pipe's pages, so a full pipe may hold a page less.
  bool full() const {
    int unread = 0;
    return ::ioctl(ends[0], FIONREAD, &unread) == 0 && unread >= ::fcntl(ends[1], F_GETPIPE_SZ) - 4096;
  }
  // Waits, bounded, until the pipe is full, pauses, then reads until `last` has come.
  std::string read_once_full_until(const std::string& last) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!full() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // the writer now finds no room, however long this takes
    std::string seen;
    char block[65536];
    while (seen.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      ssize_t got = ::read(ends[0], block, sizeof block);
      if (got <= 0) break;
      seen.append(block, static_cast<size_t>(got));
    }
    return seen;
  }
  int ends[2] = {-1, -1};
};

TEST(StandardErrorWriting, ANonBlockingFileTakesEveryTextWholeOnceItsReaderComesBack) {
  NonBlockingPipe pipe;
  // Larger than the pipe: written in parts, each after the reader has taken more.
  std::string text;
  for (int i = 0; text.size() < 1000000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string seen;
  std::thread reader([&] { seen = pipe.read_once_full_until(text.substr(text.size() - 12)); });
  EXPECT_TRUE(write_whole(pipe.ends[1], text));
  reader.join();
  EXPECT_TRUE(seen == text) << seen.size() << " of " << text.size() << " bytes arrived";
}

TEST(StandardErrorWriting, AFileWhoseReaderIsGoneEndsTheWriting) {
  NonBlockingPipe pipe;
  pipe.close_read_end();
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  EXPECT_FALSE(write_whole(pipe.ends[1], "nobody reads this\n"));
  EXPECT_FALSE(write_whole(-1, "no file\n"));
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// The process's own writer, with standard error a non-blocking pipe whose reader
// pauses until the pipe is full: no line is lost, cut or glued to the next.
TEST(StandardErrorWriting, EveryWaitingLineArrivesInOrderThroughANonBlockingStandardError) {
  ASSERT_TRUE(drain_stderr(10s));
  NonBlockingPipe pipe;
  int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe.ends[1], STDERR_FILENO);
  std::string expected;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    lines.push_back("[vedod-ezar-ezuv] flood line " + std::to_string(i) + "\n");
    if (i == 100) lines.push_back("[vedod-ezar-ezuv] " + std::string(20000, 'w') + "\n");
  }
  for (const auto& line : lines) expected += line;
  std::string seen;
  std::thread reader([&] { seen = pipe.read_once_full_until(lines.back()); });
  for (const auto& line : lines) write_stderr_waiting(line);
  reader.join();
  bool drained = drain_stderr(10s);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_TRUE(drained);
  EXPECT_TRUE(seen == expected) << seen.size() << " of " << expected.size() << " bytes arrived";
}

}  // namespace
}  // namespace ruri
