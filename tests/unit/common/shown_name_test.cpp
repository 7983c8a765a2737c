#include "common/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownName, EscapesControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"/tmp/setup", "/tmp/setup"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},  // bytes past ASCII are no control characters
  };
  for (const Case& c : cases) EXPECT_EQ(ruri::shown_name(c.name), c.shown) << c.shown;
}

}  // namespace
