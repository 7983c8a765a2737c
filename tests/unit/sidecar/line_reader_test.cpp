/*
 * Tests of the line readers against tables of cases. Each case pairs an input line with either the
 * record flattened by describe or a fragment of the expected error, and check_cases runs one
 * parser over every case. The tables cover the object and array forms of SidecarLine, JSON string
 * and number rules, the nesting cap, and long lines. They also cover KeyringRequest and a HostRow
 * read on its own.
 */
#include "sidecar/line_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/line_splitter.h"

namespace {

using ruri::sidecar::HostRow;
using ruri::sidecar::KeyringRequest;
using ruri::sidecar::parse_host_row;
using ruri::sidecar::parse_keyring_request;
using ruri::sidecar::parse_sidecar_line;
using ruri::sidecar::SidecarLine;

// depth opening brackets followed by depth closing ones. For example, 3 gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The line record shown flat: what a case expects, or the error's telling part.
std::string describe(const SidecarLine& line) {
  std::string out = "type=" + line.type;
  out += " state=" + line.state.value_or("<absent>");
  out += " detail=" + line.detail.value_or("<absent>");
  if (!line.hosts) return out + " hosts=<absent>";
  out += " hosts=";
  for (const HostRow& row : *line.hosts) {
    out += "(" + row.app;
    for (const auto& version : row.versions) out += " " + version;
    out += ")";
  }
  return out;
}

// The same flat form for a keyring request. Only value is optional, and it prints as <absent> when
// missing.
std::string describe(const KeyringRequest& request) {
  return "id=" + request.id + " op=" + request.op + " key=" + request.key +
         " value=" + request.value.value_or("<absent>");
}

struct ReadCase {
  std::string text;
  std::string expected;  // the record described, or "error: " and a part of the error text
};

template <class Record, class Parse>
void check_cases(const std::vector<ReadCase>& cases, Parse parse) {
  for (const ReadCase& c : cases) {
    auto result = parse(c.text);
    std::string got = result.ok() ? describe(result.value()) : "error: " + result.error();
    if (c.expected.rfind("error: ", 0) == 0) {
      EXPECT_FALSE(result.ok()) << c.text << "\n  read as: " << got;
      EXPECT_NE(got.find(c.expected.substr(7)), std::string::npos) << c.text << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(ParseSidecarLine, ObjectForm) {
  // Fields may come in any order, and null counts as absent. A known field may not repeat, even
  // when its first value was null. Unknown keys may repeat and are skipped after they are checked.
  // Keys are compared after their escapes are decoded. Host rows may be objects, whose extra keys
  // are ignored, or two-element arrays. Space, tab, CR and LF may surround the value, but a form
  // feed counts as trailing text, as does any second value.
  check_cases<SidecarLine>(
      {
          {R"({"type":"status"})", "type=status state=<absent> detail=<absent> hosts=<absent>"},
          {R"({"type":"status","state":null})", "type=status state=<absent> detail=<absent> hosts=<absent>"},
          {R"({"type":"status","state":"pairing","detail":"ABCD-1234"})",
           "type=status state=pairing detail=ABCD-1234 hosts=<absent>"},
          {R"({"detail":"d","type":"status"})", "type=status state=<absent> detail=d hosts=<absent>"},
          {R"({"type":"hosts","hosts":[{"app":"ae","versions":["2025","2026"]},["ppro",[]]]})",
           "type=hosts state=<absent> detail=<absent> hosts=(ae 2025 2026)(ppro)"},
          {R"({"type":"hosts","hosts":[]})", "type=hosts state=<absent> detail=<absent> hosts="},
          {R"({"type":"hosts","hosts":null})", "type=hosts state=<absent> detail=<absent> hosts=<absent>"},
          {R"({"type":"x","hosts":[{"versions":[],"app":"ae","extra":{"a":[1,2]}}]})",
           "type=x state=<absent> detail=<absent> hosts=(ae)"},
          // Unknown keys are skipped whatever they hold, and may repeat.
          {R"({"Type":1,"type":"status","n":[-0.5e+3,true,false,null,{}],"n":"again"})",
           "type=status state=<absent> detail=<absent> hosts=<absent>"},
          // Keys compare after their escapes are decoded.
          {R"({"typ\u0065":"status"})", "type=status state=<absent> detail=<absent> hosts=<absent>"},
          {" \t\r\n{ \"type\" : \"a\" , \"state\" : \"b\" } \r\n", "type=a state=b detail=<absent> hosts=<absent>"},
          {"{\"type\":\"status\"}\r", "type=status state=<absent> detail=<absent> hosts=<absent>"},
          // The record's own failures.
          {R"({"type":"status","type":"hosts"})", "error: duplicate field `type`"},
          {R"({"type":"a","state":null,"state":"b"})", "error: duplicate field `state`"},
          {R"({"Type":"status"})", "error: missing field `type`"},
          {R"({})", "error: missing field `type`"},
          {R"({"type":null})", "error: invalid type: null, expected a string"},
          {R"({"type":7})", "error: invalid type: a number, expected a string"},
          {R"({"type":"status","state":true})", "error: expected a string"},
          {R"({"type":"status","state":"connected","hosts":"x"})", "error: expected a list of host rows"},
          {R"({"type":"hosts","hosts":[{"app":"ae"}]})", "error: missing field `versions`"},
          {R"({"type":"hosts","hosts":[{"app":"ae","versions":[2026]}]})", "error: expected a string"},
          {R"({"type":"hosts","hosts":[["ae"]]})", "error: invalid length 1, expected struct HostRow with 2 elements"},
          {R"({"type":"hosts","hosts":[["ae",[],1]]})",
           "error: invalid length 3, expected struct HostRow with 2 elements"},
          {R"({"type":"hosts","hosts":["ae"]})", "error: expected struct HostRow"},
          {R"({"type":"hosts","hosts":[{"app":"ae","versions":[],"app":"x"}]})", "error: duplicate field `app`"},
          // Not one JSON object or array.
          {"", "error: expected struct SidecarLine"},
          {"\"status\"", "error: invalid type: a string, expected struct SidecarLine"},
          {"42", "error: expected struct SidecarLine"},
          {"null", "error: expected struct SidecarLine"},
          {"status", "error: expected struct SidecarLine"},
          {R"({"type":"status"} x)", "error: trailing characters"},
          {R"({"type":"status"}{"type":"status"})", "error: trailing characters"},
          {R"({"type":"status"},)", "error: trailing characters"},
          {"{\"type\":\"status\"}\f", "error: trailing characters"},
          // Half a message, or a message spread over lines.
          {R"({"type":"sta)", "error: end of the text inside a string"},
          {R"({"type":"status")", "error: expected `,` or `}`"},
          {R"({"type":"status",)", "error: expected a key"},
          {R"({"type")", "error: expected `:`"},
          {"{", "error: expected a key"},
          {R"({"type":"status",})", "error: expected a key"},
          {R"({"type":"a","x":[1,]})", "error: trailing comma"},
          {R"({"type":"a","x":{"k":1,}})", "error: expected a key"},
          {R"({"type":"a","x":[1 2]})", "error: expected `,` or `]`"},
          {R"({"type":"a","x":{"k" 1}})", "error: expected `:`"},
          {R"({"type":"a","x":{1:1}})", "error: expected a key"},
          {R"({'type':'status'})", "error: expected a key"},
          {R"({"type":"a" "state":"b"})", "error: expected `,` or `}`"},
      },
      parse_sidecar_line);
}

TEST(ParseSidecarLine, ArrayForm) {
  // The array form is positional: type, state, detail, hosts. Shorter arrays leave the later
  // fields absent, and more than four elements is an error. A three-element keyring request
  // therefore reads as a line whose type is its id. With a fourth element, that element must be a
  // list of host rows, so a request carrying a value fails.
  check_cases<SidecarLine>(
      {
          {R"(["status","connected"])", "type=status state=connected detail=<absent> hosts=<absent>"},
          {R"(["status"])", "type=status state=<absent> detail=<absent> hosts=<absent>"},
          {R"(["status",null,"d"])", "type=status state=<absent> detail=d hosts=<absent>"},
          {R"(["hosts",null,null,[["ae",["2026"]]]])", "type=hosts state=<absent> detail=<absent> hosts=(ae 2026)"},
          // A keychain request of three elements is a line whose type is its id.
          {R"(["7","get","token"])", "type=7 state=get detail=token hosts=<absent>"},
          {R"(["7","set","token","secret"])", "error: expected a list of host rows"},
          {R"([])", "error: invalid length 0, expected struct SidecarLine with 4 elements"},
          {R"(["a",null,null,null,"e"])", "error: invalid length 5, expected struct SidecarLine with 4 elements"},
          {R"([null])", "error: invalid type: null, expected a string"},
          {R"(["status",])", "error: trailing comma"},
          {R"(["status")", "error: expected `,` or `]`"},
      },
      parse_sidecar_line);
}

TEST(ParseSidecarLine, StringsFollowJson) {
  check_cases<SidecarLine>(
      {
          {R"({"type":"\"\\\/\b\f\n\r\t"})",
           "type=\"\\/\b\f\n\r\t state=<absent> detail=<absent> hosts=<absent>"},
          {R"({"type":"\u00e9\u00E9\u20ac\ud83d\ude00\u0000"})",
           std::string("type=\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + '\0' +
               " state=<absent> detail=<absent> hosts=<absent>"},
          {"{\"type\":\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\"}",
           "type=\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD state=<absent> detail=<absent> hosts=<absent>"},
          {R"({"type":"\ud83d"})", "error: unpaired surrogate escape"},
          {R"({"type":"\ud83d\u0041"})", "error: unpaired surrogate escape"},
          {R"({"type":"\ud83dx"})", "error: unpaired surrogate escape"},
          {R"({"type":"\ude00"})", "error: unpaired surrogate escape"},
          {R"({"type":"\x41"})", "error: invalid escape"},
          {R"({"type":"\'"})", "error: invalid escape"},
          {R"({"type":"\u12"})", "error: invalid \\u escape"},
          {R"({"type":"\u12G4"})", "error: invalid \\u escape"},
          {"{\"type\":\"a\tb\"}", "error: control character inside a string"},
          {std::string("{\"type\":\"a\0b\"}", 14), "error: control character inside a string"},
          {"{\"type\":\"a\x7F\"}", "type=a\x7F state=<absent> detail=<absent> hosts=<absent>"},
          {"{\"type\":\"\xFF\"}", "error: not valid UTF-8"},
          // Skipped strings and numbers are checked too.
          {R"({"type":"a","x":"\q"})", "error: invalid escape"},
          {R"({"type":"a","x":01})", "error: expected `,` or `}`"},
          {R"({"type":"a","x":1.})", "error: invalid number"},
          {R"({"type":"a","x":-})", "error: invalid number"},
          {R"({"type":"a","x":1e})", "error: invalid number"},
          {R"({"type":"a","x":+1})", "error: expected a value"},
          {R"({"type":"a","x":.5})", "error: expected a value"},
          {R"({"type":"a","x":tru})", "error: expected a value"},
          {R"({"type":"a","x":NaN})", "error: expected a value"},
          {R"({"type":"a","x":[0,-0,1.5E-7,12e+0,-3.25]})", "type=a state=<absent> detail=<absent> hosts=<absent>"},
          // Only space, tab, line feed and carriage return separate tokens.
          {"{\"type\":\xC2\xA0\"a\"}", "error: invalid type: an unexpected character, expected a string"},
          {"{\"type\":\v\"a\"}", "error: expected a string"},
      },
      parse_sidecar_line);
}

TEST(ParseSidecarLine, NestingIsLimitedTo127LevelsCountingTheOutermost) {
  // The line itself is level 1, so a skipped value may open 126 more levels.
  std::string deepest_allowed = R"({"type":"a","x":)" + nested_arrays(126) + "}";
  EXPECT_TRUE(parse_sidecar_line(deepest_allowed).ok());
  std::string one_too_deep = R"({"type":"a","x":)" + nested_arrays(127) + "}";
  auto too_deep = parse_sidecar_line(one_too_deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().find("recursion limit"), std::string::npos) << too_deep.error();

  std::string objects = R"({"type":"a")";
  // 126 nested objects plus the outer one need 127 closing braces, which again sits exactly at the
  // cap.
  for (int i = 0; i < 126; ++i) objects += R"(,"o":{"k":1)";
  objects += std::string(127, '}');
  EXPECT_TRUE(parse_sidecar_line(objects).ok());

  // Very deep or unclosed input is refused, both at the top level and inside a skipped value.
  EXPECT_FALSE(parse_sidecar_line(nested_arrays(200)).ok());
  EXPECT_FALSE(parse_sidecar_line(std::string(100000, '[')).ok());
  EXPECT_FALSE(parse_sidecar_line(std::string(100000, '{')).ok());
  EXPECT_FALSE(parse_sidecar_line(R"({"type":"a","x":)" + std::string(100000, '[')).ok());
}

TEST(ParseSidecarLine, LongLines) {
  // A 1 MiB state string is read back in full; the same line without its closing quote and brace
  // fails.
  std::string long_state(1 << 20, 'x');
  auto line = parse_sidecar_line(R"({"type":"status","state":")" + long_state + "\"}");
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_EQ(line->state, long_state);
  EXPECT_FALSE(parse_sidecar_line(R"({"type":"status","state":")" + long_state).ok());
}

// A line as long as a line may be, of hundreds of thousands of small values:
// each is read once (no going back over what came before), so this finishes
// at once where a quadratic reader would take hours.
TEST(ParseSidecarLine, ALineAtTheCapOfManySmallValuesIsReadInOnePass) {
  // Builds the longest line of repeated parts that stays within kMaxLineBytes. Every added part is
  // counted with a comma byte, even the first one, which has no comma. For example, each "{}"
  // after the first adds 3 bytes.
  auto at_the_cap = [](const std::string& part) {
    std::string line = R"({"type":"a","x":[)";
    std::string tail = "]}";
    for (size_t n = 0; line.size() + part.size() + 1 + tail.size() <= ruri::shell::kMaxLineBytes; ++n)
      line += (n == 0 ? "" : ",") + part;
    return line + tail;
  };
  for (const std::string& part : {std::string("{}"), std::string(R"({"k":{"a":[]}})"), std::string("[[],{}]")}) {
    SCOPED_TRACE(part);
    std::string line = at_the_cap(part);
    auto read = parse_sidecar_line(line);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->type, "a");
    // Turning the final '}' into ',' leaves the outer object open at the very end of the line.
    line.back() = ',';  // a line that breaks at its very end is refused just as fast
    EXPECT_FALSE(parse_sidecar_line(line).ok());
  }
}

TEST(ParseKeyringRequest, FieldsAndForms) {
  // The same reader rules hold. value is optional, and null counts as absent. Unknown keys such as
  // type are ignored. The array form takes three or four elements, but the length error always
  // says 4.
  check_cases<KeyringRequest>(
      {
          {R"({"id":"1","op":"get","key":"token"})", "id=1 op=get key=token value=<absent>"},
          {R"({"id":"1","op":"set","key":"token","value":"s\u00e9cret"})",
           "id=1 op=set key=token value=s\xC3\xA9" "cret"},
          {R"({"key":"k","value":null,"op":"delete","id":"2","type":7})", "id=2 op=delete key=k value=<absent>"},
          {R"(["1","get","token"])", "id=1 op=get key=token value=<absent>"},
          {R"(["1","set","token","v"])", "id=1 op=set key=token value=v"},
          {R"({"id":7,"op":"get","key":"k"})", "error: invalid type: a number, expected a string"},
          {R"({"id":"1","op":"get"})", "error: missing field `key`"},
          {R"({"id":"1","op":"get","key":null})", "error: expected a string"},
          {R"({"id":"1","op":"get","key":"k","key":"k"})", "error: duplicate field `key`"},
          {R"({"id":"1","op":"get","key":"k","value":1})", "error: expected a string"},
          {R"(["1","get"])", "error: invalid length 2, expected struct KeyringRequest with 4 elements"},
          {R"(["1","get","k","v","w"])", "error: invalid length 5, expected struct KeyringRequest with 4 elements"},
          {"true", "error: expected struct KeyringRequest"},
          {R"({"id":"1","op":"get","key":"k"} {})", "error: trailing characters"},
      },
      parse_keyring_request);
}

TEST(ParseHostRow, ReadsOnItsOwn) {
  // A host row can be read on its own, with the same field rules; an error names the missing field
  // or the expected struct.
  auto row = parse_host_row(R"({"app":"ppro","versions":["25.1"]})");
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->app, "ppro");
  EXPECT_EQ(row->versions, std::vector<std::string>{"25.1"});
  auto bad = parse_host_row(R"({"app":"ae"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("missing field `versions`"), std::string::npos);
  EXPECT_NE(parse_host_row("1").error().find("struct HostRow"), std::string::npos);
}

}  // namespace
