#include "common/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, EscapesControlCharactersAndWhatIsNoUtf8AndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"/tmp/setup", "/tmp/setup"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"\x1b[31mred\x07\x7f", "\\x1b[31mred\\x07\\x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
      // U+009B is CSI to a terminal that reads 8-bit controls; U+00A0 is a space.
      {"\xC2\x9B" "2J\xC2\x85\xC2\xA0", "\\xc2\\x9b" "2J\\xc2\\x85\xC2\xA0"},
      // A byte that starts no UTF-8 sequence may be a control to a terminal that is not UTF-8.
      {"\x9B" "2J \xFF \xC3", "\\x9b" "2J \\xff \\xc3"},
      {"\xE2\x82" "x", "\\xe2\\x82" "x"},
      {"already \\x0a shown", "already \\x0a shown"},
  };
  for (const Case& c : cases) EXPECT_EQ(ruri::shown_text(c.text), c.shown) << c.shown;
}

}  // namespace
