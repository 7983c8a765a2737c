#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class DecodeUtf8Lossy : public testing::TestWithParam<LossyCase> {};

TEST_P(DecodeUtf8Lossy, ReplacesEachMaximalSubpartOnce) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(ruri::decode_utf8_lossy(c.bytes), c.text);
  EXPECT_EQ(ruri::is_valid_utf8(c.bytes), c.bytes == c.text);
  std::string encoded;
  for (char32_t code_point : ruri::decode_utf8_code_points(c.bytes)) ruri::append_utf8(encoded, code_point);
  EXPECT_EQ(encoded, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Lossy,
    testing::Values(
        LossyCase{"empty", "", ""},
        LossyCase{"ascii_with_nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        LossyCase{"valid_of_every_length", "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88",
                  "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88"},
        LossyCase{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        LossyCase{"lone_continuation_bytes", "\x80\xBF", kFffd + kFffd},
        LossyCase{"overlong_two_byte_lead", "\xC0\xAF", kFffd + kFffd},
        LossyCase{"overlong_three_bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        LossyCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        LossyCase{"above_u10ffff", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        LossyCase{"f5_lead", "\xF5\x80", kFffd + kFffd},
        LossyCase{"truncated_three_bytes_then_ascii", "\xE2\x82" "a", kFffd + "a"},
        LossyCase{"truncated_four_bytes_at_end", "\xF0\x90\x8D", kFffd},
        LossyCase{"truncated_then_new_lead", "\xF0\x90\xE2\x82\xAC", kFffd + "\xE2\x82\xAC"},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        LossyCase{"unicode_standard_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"}),
    [](const testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

}  // namespace
