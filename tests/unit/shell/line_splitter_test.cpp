#include "shell/line_splitter.h"

#include <gtest/gtest.h>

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

TEST(LineSplitter, ALineOverManyReads) {
  std::vector<std::string> chunks(40, std::string(8192, 'x'));
  chunks.push_back("\nend");
  auto lines = split(chunks);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(40 * 8192, 'x') + "\n");
  EXPECT_EQ(lines[1], "end");
}

}  // namespace
