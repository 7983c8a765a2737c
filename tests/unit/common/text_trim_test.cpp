#include "common/text_trim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  // Every White_Space character, as UTF-8.
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80"
      "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86"
      "\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
      "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(ruri::trim_white_space(all + "{\"a\": 1}" + all), "{\"a\": 1}");
  EXPECT_EQ(ruri::trim_white_space(all), "");
}

TEST(TrimWhiteSpace, KeepsInnerWhiteSpaceAndLookalikes) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"a b", "a b"},
      {" a \r\n", "a"},
      // Not White_Space: zero width space U+200B, BOM U+FEFF, U+180E, NUL.
      {"\xE2\x80\x8B" "a" "\xEF\xBB\xBF", "\xE2\x80\x8B" "a" "\xEF\xBB\xBF"},
      {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a"},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
      // A character whose last bytes look like U+0085 is kept whole.
      {"a\xE2\x82\x85", "a\xE2\x82\x85"},
      // Invalid bytes are characters like any other.
      {" \x85 ", "\x85"},
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(ruri::trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
