#include "shell/line_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Feeds the chunks in turn (each as one read) and returns the lines, the last
// one being what is left at the end of the stream.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  ruri::shell::LineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    splitter.feed(chunk, [&](std::string_view line) { lines.emplace_back(line); });
  }
  std::string rest = splitter.finish();
  if (!rest.empty()) lines.push_back(rest);
  return lines;
}

TEST(LineSplitter, SplitsAtLineFeedOrElseCarriageReturn) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a\n", "b\n"}},
      {{"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
      {{"a\rb\rc"}, {"a\r", "b\r", "c"}},
      // A line feed anywhere in the data held wins over an earlier carriage return.
      {{"a\rb\n"}, {"a\rb\n"}},
      {{"a\rb\nc\rd"}, {"a\rb\n", "c\r", "d"}},
      // A carriage return that ends a read ends its line; the line feed after it is a line of its own.
      {{"a\r", "\nb\n"}, {"a\r", "\n", "b\n"}},
      {{"ab", "c\nd", "e"}, {"abc\n", "de"}},
      {{"\n\n"}, {"\n", "\n"}},
      {{"", "x", ""}, {"x"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.chunks), c.lines) << testing::PrintToString(c.chunks);
  }
}

// As split(), with a cap; each dropped line shows as "<dropped>" where it was
// reported.
std::vector<std::string> split_capped(size_t cap, const std::vector<std::string>& chunks) {
  ruri::shell::LineSplitter splitter(cap);
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    splitter.feed(
        chunk, [&](std::string_view line) { lines.emplace_back(line); }, [&] { lines.emplace_back("<dropped>"); });
  }
  std::string rest = splitter.finish();
  if (!rest.empty()) lines.push_back(rest);
  return lines;
}

TEST(LineSplitter, ALineOverTheCapIsDroppedUpToItsEnd) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // The cap is 8 bytes, line end included.
  const Case cases[] = {
      {{"1234567\n"}, {"1234567\n"}},
      {{"12345678"}, {"12345678"}},
      {{"12345678\nok\n"}, {"<dropped>", "ok\n"}},
      {{"123456789\rok\r"}, {"<dropped>", "ok\r"}},
      // Reported once, as soon as the cap is passed, and skipped up to the line end.
      {{"1234", "56789", "abcdefghijk", "lm\nok\n"}, {"<dropped>", "ok\n"}},
      {{"123456789abc"}, {"<dropped>"}},
      {{"123456789", "abc", "\n"}, {"<dropped>"}},
      // While skipping, a line feed in a read wins over an earlier carriage return, as for any line.
      {{"123456789", "ab\rcd\nok\n"}, {"<dropped>", "ok\n"}},
      {{"123456789", "ab\rcd"}, {"<dropped>", "cd"}},
      {{"123456789", "ab\r", "\n"}, {"<dropped>", "\n"}},
      {{"a\n123456789\nb\n123456789\n"}, {"a\n", "<dropped>", "b\n", "<dropped>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_capped(8, c.chunks), c.lines) << testing::PrintToString(c.chunks);
  }
}

TEST(LineSplitter, GivesBackTheBufferOfALongLine) {
  ruri::shell::LineSplitter splitter;
  size_t longest = 0;
  std::string block(8192, 'x');
  for (int i = 0; i < 128; ++i) {
    splitter.feed(block, [&](std::string_view line) { longest = std::max(longest, line.size()); });
  }
  EXPECT_GE(splitter.held_capacity(), 128u * 8192u);
  splitter.feed("\nshort", [&](std::string_view line) { longest = std::max(longest, line.size()); });
  EXPECT_EQ(longest, 128u * 8192u + 1u);
  EXPECT_LE(splitter.held_capacity(), 64u * 1024u);
  EXPECT_EQ(splitter.finish(), "short");
}

TEST(LineSplitter, ALineOverManyReads) {
  std::vector<std::string> chunks(40, std::string(8192, 'x'));
  chunks.push_back("\nend");
  auto lines = split(chunks);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(40 * 8192, 'x') + "\n");
  EXPECT_EQ(lines[1], "end");
}

}  // namespace
