/*
 * Checks two helpers of the credential store. The first, utf16_length, counts the UTF-16 code
 * units a UTF-8 string would need and gives nullopt for anything that is not well-formed UTF-8.
 * The second, CredentialEntry, builds its target from open's second argument, a dot, then its
 * first, and set_secret reports bad_encoding for a secret that is not UTF-8.
 */
#include "shell/credential_store.h"

#include <gtest/gtest.h>

#include <string>

namespace ruri::shell {
namespace {

TEST(Utf16Length, CountsCodeUnitsOfUtf8) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {std::string("a\0b", 3), 3},
      {"\xC3\xA9", 1},                  // U+00E9
      {"\xE2\x82\xAC", 1},              // U+20AC
      {"\xEF\xBF\xBF", 1},              // U+FFFF
      {"\xF0\x90\x80\x80", 2},          // U+10000
      {"\xF4\x8F\xBF\xBF", 2},          // U+10FFFF
      {"a\xF0\x9F\x98\x80z", 4},        // U+1F600 between letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16_length(c.text), c.units);
  }
}

TEST(Utf16Length, RefusesWhatIsNoUtf8) {
  const std::string cases[] = {
      "\x80",              // continuation without a lead
      "\xC3",              // cut short
      "\xE2\x82",          // cut short
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong '/'
      "\xF0\x80\x80\xAF",  // overlong '/'
      "\xED\xA0\x80",      // a surrogate (U+D800)
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
      "\xC3(",             // lead followed by no continuation
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(utf16_length(text), std::nullopt);
  }
}

TEST(CredentialEntry, TargetIsTheUserThenTheService) {
  auto entry = CredentialEntry::open("io.rorav.ruri.app", "token");
  ASSERT_TRUE(std::holds_alternative<CredentialEntry>(entry));
  EXPECT_EQ(std::get<CredentialEntry>(entry).target(), "token.io.rorav.ruri.app");
}

TEST(CredentialEntry, SecretThatIsNoUtf8IsRefusedBeforeTheStore) {
  auto entry = CredentialEntry::open("io.rorav.ruri.app", "token");
  ASSERT_TRUE(std::holds_alternative<CredentialEntry>(entry));
  auto error = std::get<CredentialEntry>(entry).set_secret("\xFF");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, CredentialFailure::bad_encoding);
}

}  // namespace
}  // namespace ruri::shell
