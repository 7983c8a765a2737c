/*
 * Checks the exact bytes that encode_keyring_reply and encode_sidecar_notification produce: field
 * order, which fields are present, JSON escaping, and refusal of text that is not UTF-8.
 */
#include "sidecar/line_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ruri::sidecar::DeepRuri;
using ruri::sidecar::encode_keyring_reply;
using ruri::sidecar::encode_sidecar_notification;
using ruri::sidecar::KeyringReply;
using ruri::sidecar::Pause;

// Fields are written as id, ok, value, error, in that order. An absent optional field is left out,
// while an empty string is still written.
TEST(EncodeKeyringReply, WritesPresentFieldsInOrder) {
  struct Case {
    KeyringReply reply;
    std::string bytes;
  };
  const Case cases[] = {
      {{"7", true, std::nullopt, std::nullopt}, R"({"id":"7","ok":true})"},
      {{"8", false, std::nullopt, "No matching entry found in secure storage"},
       R"({"id":"8","ok":false,"error":"No matching entry found in secure storage"})"},
      {{"9", true, "tok", std::nullopt}, R"({"id":"9","ok":true,"value":"tok"})"},
      {{"10", true, "", ""}, R"({"id":"10","ok":true,"value":"","error":""})"},
      {{"a\"b", true, "line\nbreak \"quoted\"", std::nullopt},
       R"({"id":"a\"b","ok":true,"value":"line\nbreak \"quoted\""})"},
  };
  for (const Case& c : cases) {
    auto encoded = encode_keyring_reply(c.reply);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    EXPECT_EQ(encoded.value(), c.bytes);
  }
}

TEST(EncodeKeyringReply, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"a/b \xC3\xA9", "\"a/b \xC3\xA9\""},
      {"\x7F \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"\x7F \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    auto encoded = encode_keyring_reply({"1", true, c.value, std::nullopt});
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    EXPECT_EQ(encoded.value(), R"({"id":"1","ok":true,"value":)" + c.written + "}");
  }
}

TEST(EncodeKeyringReply, RefusesTextThatIsNotUtf8) {
  // The error text names the field that held the invalid text.
  auto encoded = encode_keyring_reply({"1", true, "\xFF", std::nullopt});
  ASSERT_FALSE(encoded.ok());
  EXPECT_NE(encoded.error().find("value"), std::string::npos) << encoded.error();
}

TEST(EncodeSidecarNotification, BothVariants) {
  // Each variant is written as an object whose type field comes first. A URL whose UTF-8 sequence
  // is cut short is refused.
  EXPECT_EQ(encode_sidecar_notification(Pause{true}).value(), R"({"type":"pause","paused":true})");
  EXPECT_EQ(encode_sidecar_notification(Pause{false}).value(), R"({"type":"pause","paused":false})");
  EXPECT_EQ(encode_sidecar_notification(DeepRuri{"zader-odor://connect"}).value(),
            R"({"type":"deep-link","url":"zader-odor://connect"})");
  EXPECT_EQ(encode_sidecar_notification(DeepRuri{"zader-odor://a?b=\"c\"\n"}).value(),
            R"({"type":"deep-link","url":"zader-odor://a?b=\"c\"\n"})");
  EXPECT_FALSE(encode_sidecar_notification(DeepRuri{"zader-odor://\xC3"}).ok());
}

}  // namespace
