/*
 * Checks read_json_tree against the nlohmann library's own parse, and read_json_events' bounds and
 * repeated-key handling through a handler that keeps nothing. Accepted texts must give the tree
 * json::parse gives, and refused texts must give the library's own message or this code's messages
 * for a zero byte, nesting past 127 levels and a repeated key. Where keys repeat, the key reported
 * is the one whose repeat comes first in the text, and a syntax or depth failure outranks it.
 */
#include "common/json_events.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "common/json_tree.h"

namespace ruri {
namespace {

using nlohmann::json;

// Both readers share this bound: 127 opening brackets read and 128 fail, and an open object counts
// as one level just as an array does.
const char* const kTooDeep = "invalid JSON: the text nests arrays and objects deeper than 127 levels";

// Returns the library's exception text for a text it refuses, so an expected failure matches the
// library word for word; "read" marks a text it accepted.
std::string library_failure(const std::string& text) {
  try {
    json tree = json::parse(text);
  } catch (const json::exception& error) {
    return error.what();
  }
  return "read";
}

// Containers side by side, each closed before the next opens: nesting only two deep.
std::string siblings(int lists, int objects) {
  std::string text = "[";
  for (int n = 0; n < lists; ++n) text += "[],";
  for (int n = 0; n < objects; ++n) text += "{},";
  // The trailing comma becomes the closing bracket, so lists 2 and objects 1 give "[[],[],{}]".
  text.back() = ']';
  return text;
}

// The JSON library's own reading is the reference for every text it reads
// within the depth bound; like it, the tree keeps a repeated key's last value.
TEST(JsonTree, BuildsTheTreeTheLibraryBuilds) {
  // The largest unsigned 64-bit value, escaped surrogate pairs, exactly 127 levels and four
  // hundred side-by-side containers probe the edges; the last shows that the bound counts depth,
  // not containers.
  std::initializer_list<std::string> texts = {"null", " true ", "-12", "18446744073709551615", "1.5e3",
                                              R"("a\u00e9\ud83d\ude00")", "[]", "{}",
                                              R"([1,[2,[3,{}]],{"a":[{"b":null}]}])",
                                              R"({"z":1,"a":{"k":[true,false]},"m":"x"})",
                                              R"({"a":1,"b":2,"a":{"c":3}})",
                                              std::string(127, '[') + std::string(127, ']'),
                                              siblings(200, 200)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto tree = read_json_tree(text, "the text");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree.value(), json::parse(text));
  }
}

// The zero-byte case is built with an explicit length of five, since a plain literal would end at
// the zero; 126 arrays holding two nested objects reach 128 levels.
TEST(JsonTree, RefusesWhatIsNotJsonAndWhatNestsPastTheBound) {
  struct Case {
    std::string text;
    std::string failure;
  } cases[] = {
      {"[1,]", library_failure("[1,]")},
      {R"({"a":1} x)", library_failure(R"({"a":1} x)")},
      {"", library_failure("")},
      {std::string("[1]\0]", 5), "invalid JSON: the body holds a zero byte"},
      {std::string(128, '['), kTooDeep},
      {std::string(126, '[') + R"({"a":{})", kTooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto tree = read_json_tree(c.text, "the text");
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), c.failure);
  }
}

// Takes every value and keeps none: only the bounds can fail it.
class Nothing final : public JsonEvents {
 public:
  // The name passed here is what the failures call the body, as in "duplicate field `c` in the
  // text".
  explicit Nothing(RepeatedKeys repeated) : JsonEvents("the text", repeated) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }

 protected:
  bool opened_object() override { return true; }
  bool opened_array() override { return true; }
  bool named(string_t&) override { return true; }
  bool closed_object() override { return true; }
  bool closed_array() override { return true; }
};

TEST(JsonEvents, ARepeatedKeyNamedIsTheOneRepeatedFirstInTheText) {
  std::string many = "{";
  for (int n = 0; n < 100000; ++n) many += "\"k" + std::to_string(n) + "\":0,";
  // This is copied before the next line closes many, so it keeps the trailing comma and then
  // repeats the key k99998.
  std::string repeated_last = many + R"("k99998":0})";
  many.back() = '}';
  struct Case {
    const char* name;
    std::string text;
    std::string failure;  // empty: read
  } cases[] = {
      {"the same key in sibling objects", R"([{"x":1},{"x":2,"y":{"x":3}}])", ""},
      {"in an inner object that ends first", R"({"a":1,"b":{"c":1,"c":2},"a":3})", "duplicate field `c` in the text"},
      {"in the outer object before the inner one's", R"({"a":1,"a":{"b":1,"b":2}})", "duplicate field `a` in the text"},
      {"a key three times", R"({"k":1,"j":2,"k":3,"k":4})", "duplicate field `k` in the text"},
      // Enough keys that the sort does not keep equal keys in the text's order by itself.
      {"two keys repeated among seventeen",
       R"({"a":0,"b":1,"c":2,"d":3,"e":4,"f":5,"g":6,"h":7,"i":8,"j":9,"k":10,"l":11,"m":12,"n":13,"o":14,)"
       R"("a":0,"c":0})",
       "duplicate field `a` in the text"},
      {"keys equal once unescaped", R"({"\u0061":1,"a":2})", "duplicate field `a` in the text"},
      {"keys that differ only in case", R"({"a":1,"A":2})", ""},
      {"a hundred thousand keys", many, ""},
      {"a hundred thousand keys and one again", repeated_last, "duplicate field `k99998` in the text"},
      // A text that is not JSON fails as such, whatever it repeats first.
      {"a repeat, then a syntax error", R"({"a":1,"a":2,})", library_failure(R"({"a":1,"a":2,})")},
      {"a repeat, then nesting past the bound", R"({"a":1,"a":)" + std::string(127, '['), kTooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Nothing refusing(RepeatedKeys::refused);
    Status read = read_json_events(c.text, refusing);
    if (c.failure.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.failure);
    }
    // Reading the same text again with last_wins must succeed, which shows the repeat was its only
    // failure.
    if (c.failure.starts_with("duplicate")) {
      Nothing keeping(RepeatedKeys::last_wins);
      EXPECT_TRUE(read_json_events(c.text, keeping));
    }
  }
}

}  // namespace
}  // namespace ruri
