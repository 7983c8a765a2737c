#include "common/json_tree.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace ruri {
namespace {

using nlohmann::json;

// The JSON library's own builder is the reference for every text it reads
// within the depth bound (it keeps a repeated key's last value, as last_wins does).
TEST(JsonTree, BuildsTheTreeTheLibraryBuilds) {
  std::initializer_list<std::string> texts = {"null", " true ", "-12", "18446744073709551615", "1.5e3",
                                              R"("a\u00e9\ud83d\ude00")", "[]", "{}",
                                              R"([1,[2,[3,{}]],{"a":[{"b":null}]}])",
                                              R"({"z":1,"a":{"k":[true,false]},"m":"x"})",
                                              R"({"a":1,"b":2,"a":{"c":3}})",
                                              std::string(127, '[') + std::string(127, ']')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto tree = read_json_tree(text, "the text", RepeatedKeys::last_wins);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree.value(), json::parse(text));
  }
}

TEST(JsonTree, RefusesWhatItDoesNotRead) {
  auto library_text = [](const std::string& text) {
    try {
      (void)json::parse(text);
    } catch (const json::exception& error) {
      return std::string(error.what());
    }
    return std::string("read");
  };
  struct Case {
    std::string text;
    RepeatedKeys repeated;
    std::string failure;
  } cases[] = {
      {"[1,]", RepeatedKeys::last_wins, library_text("[1,]")},
      {R"({"a":1} x)", RepeatedKeys::last_wins, library_text(R"({"a":1} x)")},
      {"", RepeatedKeys::last_wins, library_text("")},
      {R"([{"a":1},{"b":1,"a":2,"b":3}])", RepeatedKeys::refused, "duplicate field `b` in the text"},
      {std::string("[1]\0]", 5), RepeatedKeys::last_wins, "invalid JSON: the text holds a zero byte"},
      {std::string(128, '['), RepeatedKeys::last_wins,
       "invalid JSON: the text nests arrays and objects deeper than 127 levels"},
      {std::string(126, '[') + R"({"a":{})", RepeatedKeys::last_wins,
       "invalid JSON: the text nests arrays and objects deeper than 127 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto tree = read_json_tree(c.text, "the text", c.repeated);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), c.failure);
  }
}

}  // namespace
}  // namespace ruri
