// Keychain requests answered from a real gnome-keyring-daemon on a private bus.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "keyring_requests.h"
#include "private_session.h"
#include "secret_items.h"
#include "sidecar/keychain.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface; gcc installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ruri::keyring_testing {
namespace {

// The service name as a std::string, so it can be joined to a key in the target attribute and
// compared inside attribute maps; the empty-key test shows its text is "io.rorav.ruri.app".
const std::string kService(sidecar::KEYRING_SERVICE);
// Expected when a key exceeds 513 bytes; the key tests show the limit counts UTF-8 bytes even
// though the message says chars.
const std::string kKeyTooLong = "Value of 'user' is longer than the platform limit of 513 chars";
// Expected when a secret exceeds 1280 UTF-16 code units, which is 2560 bytes of UTF-16.
const std::string kSecretTooLong = "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";

// Builds long keys and secrets by repetition; for example, repeated("\xC3\xA9", 257) is 514 bytes
// but only 257 characters.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The three attributes that identify an entry; key "a" gives user "a" and target
// "a.io.rorav.ruri.app". Searching by only these three still finds items that carry extra
// attributes, such as a schema or a comment.
Attributes entry_attributes(const std::string& key) {
  return {{"service", kService}, {"user", key}, {"target", key + "." + kService}};
}

// The attributes the keychain's own set writes: the three entry attributes plus its own
// xdg:schema, as StoredFormIsOneTextItemInTheDefaultCollection checks.
Attributes stored_attributes(const std::string& key) {
  Attributes attributes = entry_attributes(key);
  attributes["xdg:schema"] = "io.rorav.ruri.app.credential";
  return attributes;
}

// Bytes the process has allocated and not freed. A sanitizer's allocator
// stands in for glibc's, whose arenas then hold next to nothing, and counts
// them itself (without what it holds back from reuse after a free).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // uordblks counts bytes in use in the arenas and hblkhd counts bytes in separately mmapped
  // blocks; their sum is what is allocated and not yet freed.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// An unknown key is a successful reply with no value rather than an error, and deleting it is also
// ok; neither request may leave an item behind.
TEST(Keychain, KeyNeverStoredIsNoValueAndDeletesFine) {
  EXPECT_EQ(shown(ask("get", "never-stored")), shown(reply_ok()));
  EXPECT_EQ(shown(ask("delete", "never-stored")), shown(reply_ok()));
  EXPECT_TRUE(items_with(entry_attributes("never-stored")).empty());
}

// The ids "a" and "b" show that each reply echoes its request's id. The second set must replace
// the first item in place, which the count of one checks.
TEST(Keychain, SetGetDeleteRoundTrip) {
  EXPECT_EQ(shown(ask("set", "session-token", "first", "a")), shown(reply_ok(std::nullopt, "a")));
  EXPECT_EQ(shown(ask("get", "session-token", std::nullopt, "b")), shown(reply_ok("first", "b")));
  EXPECT_EQ(shown(ask("set", "session-token", "second")), shown(reply_ok()));
  EXPECT_EQ(shown(ask("get", "session-token")), shown(reply_ok("second")));
  EXPECT_EQ(items_with(entry_attributes("session-token")).size(), 1u) << "a second set made a second item";
  EXPECT_EQ(shown(ask("delete", "session-token")), shown(reply_ok()));
  EXPECT_EQ(shown(ask("get", "session-token")), shown(reply_ok()));
  EXPECT_TRUE(items_with(entry_attributes("session-token")).empty());
}

TEST(Keychain, SetWithoutValueStoresTheEmptyText) {
  // A set with no value stores the empty text, so the get returns a present empty value ("")
  // rather than the absent value of a key that was never stored.
  EXPECT_EQ(shown(ask("set", "empty-secret", std::nullopt)), shown(reply_ok()));
  EXPECT_EQ(shown(ask("get", "empty-secret")), shown(reply_ok("")));
}

TEST(Keychain, StoredFormIsOneTextItemInTheDefaultCollection) {
  ASSERT_EQ(shown(ask("set", "device-key", "s3cret")), shown(reply_ok()));
  const auto items = items_with(entry_attributes("device-key"));
  ASSERT_EQ(items.size(), 1u);
  // The label is the key, a dot, then the service name.
  EXPECT_EQ(items[0].label, "device-key.io.rorav.ruri.app");
  EXPECT_EQ(items[0].attributes, stored_attributes("device-key"));
  EXPECT_EQ(items[0].secret, "s3cret");
  EXPECT_EQ(items[0].content_type, "text/plain");
  const std::string collection = default_collection_path();
  ASSERT_FALSE(collection.empty());
  // rfind(prefix, 0) == 0 is a starts-with test, so it checks that the item lies under the default
  // collection's object path.
  EXPECT_EQ(items[0].object_path.rfind(collection + "/", 0), 0u) << items[0].object_path;
}

// The empty key is a real entry whose target is "." followed by the service name. A get of "."
// searches for user ".", which is a different entry, so it finds nothing.
TEST(Keychain, EmptyKeyIsAnEntryOfItsOwn) {
  ASSERT_EQ(shown(ask("set", "", "for the empty key")), shown(reply_ok()));
  const auto items = items_with({{"service", kService}, {"user", ""}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes.at("target"), ".io.rorav.ruri.app");
  EXPECT_EQ(shown(ask("get", "")), shown(reply_ok("for the empty key")));
  EXPECT_EQ(shown(ask("get", ".")), shown(reply_ok()));
}

// The op must match exactly, with no change of case and no surrounding spaces, and the error
// quotes it as given; the last get shows that the refused sets wrote nothing.
TEST(Keychain, OnlyTheThreeOpsInLowerCase) {
  for (const std::string op : {"GET", "Set", "DELETE", "remove", "", " get"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(shown(ask(op, "op-key", "not stored")), shown(reply_error("unknown shell-ipc op \"" + op + "\"")));
  }
  EXPECT_EQ(shown(ask("get", "op-key")), shown(reply_ok())) << "an unknown op stored something";
}

// Every op, including unknown ones, gets the length error, so the key length is checked before the
// op is looked at. The 513-byte entry stored first must still read back afterwards.
TEST(Keychain, KeyOf514BytesFailsWhateverTheOp) {
  ASSERT_EQ(shown(ask("set", repeated("k", 513), "kept")), shown(reply_ok()));
  // 257 two-byte characters are 514 bytes: the limit counts bytes.
  for (const std::string& key : {repeated("k", 514), repeated("\xC3\xA9", 257), repeated("k", 2000)}) {
    for (const std::string op : {"get", "set", "delete", "GET", "bogus"}) {
      SCOPED_TRACE(op + " with a key of " + std::to_string(key.size()) + " bytes");
      EXPECT_EQ(shown(ask(op, key, "x")), shown(reply_error(kKeyTooLong)));
    }
  }
  EXPECT_EQ(shown(ask("get", repeated("k", 513))), shown(reply_ok("kept")));
}

// 513 bytes is the largest key accepted, whether it is made of ASCII or of multibyte characters.
TEST(Keychain, KeyOf513BytesWorks) {
  // 171 three-byte characters are 513 bytes.
  for (const std::string& key : {repeated("k", 513), repeated("\xE2\x82\xAC", 171)}) {
    SCOPED_TRACE(key.size());
    EXPECT_EQ(shown(ask("set", key, "long key")), shown(reply_ok()));
    EXPECT_EQ(shown(ask("get", key)), shown(reply_ok("long key")));
    EXPECT_EQ(shown(ask("delete", key)), shown(reply_ok()));
    EXPECT_EQ(shown(ask("get", key)), shown(reply_ok()));
  }
}

// The limit counts UTF-16 code units, not bytes or characters. 640 emoji are 1280 units and are
// stored; 1279 'a' plus one emoji are 1280 characters but 1281 units and are refused; 1280 euro
// signs are 3840 UTF-8 bytes but only 1280 units and are stored.
TEST(Keychain, SecretLimitIs1280Utf16CodeUnits) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: two code units, four bytes
  const std::string euro = "\xE2\x82\xAC";       // U+20AC: one code unit, three bytes
  struct Case {
    const char* name;
    std::string secret;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"1280 ASCII", repeated("a", 1280), true},
      {"1281 ASCII", repeated("a", 1281), false},
      {"640 non-BMP characters", repeated(smile, 640), true},
      {"640 non-BMP characters and one more unit", repeated(smile, 640) + "a", false},
      {"1280 characters, one of them non-BMP", repeated("a", 1279) + smile, false},
      {"1280 three-byte characters", repeated(euro, 1280), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first resets the entry to "before", so a refused set can be seen to leave the old
    // secret untouched.
    ASSERT_EQ(shown(ask("set", "limit-key", "before")), shown(reply_ok()));
    if (c.stored) {
      EXPECT_EQ(shown(ask("set", "limit-key", c.secret)), shown(reply_ok()));
      EXPECT_EQ(shown(ask("get", "limit-key")), shown(reply_ok(c.secret)));
    } else {
      EXPECT_EQ(shown(ask("set", "limit-key", c.secret)), shown(reply_error(kSecretTooLong)));
      EXPECT_EQ(shown(ask("get", "limit-key")), shown(reply_ok("before"))) << "the refused secret was written";
    }
  }
  // A refused set on a key with no entry must not create an empty item either.
  EXPECT_EQ(shown(ask("set", "limit-fresh", repeated("a", 1281))), shown(reply_error(kSecretTooLong)));
  EXPECT_TRUE(items_with(entry_attributes("limit-fresh")).empty()) << "a refused set created an entry";
}

// Covers quotes and backslashes, CR and LF, edge whitespace, non-ASCII including a non-BMP
// character, an embedded zero (its length of 13 is given explicitly so the string does not stop at
// the zero), and JSON-like text. Each secret is checked both through a get and on the stored item
// itself.
TEST(Keychain, SecretsComeBackByteExact) {
  const std::vector<std::string> secrets = {
      "say \"hi\" and \\n stays two characters",
      "line one\nline two\r\nline three\n",
      "  surrounded by spaces\t ",
      "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, \xF0\x9F\x98\x80, \xE2\x80\xA8",
      std::string("zero \0 inside", 13),
      "{\"id\":\"9\",\"ok\":true}",
  };
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(shown(ask("set", "exact-key", secret)), shown(reply_ok()));
    EXPECT_EQ(shown(ask("get", "exact-key")), shown(reply_ok(secret)));
    const auto items = items_with(entry_attributes("exact-key"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, secret);
  }
}

// Keys that differ only by a dot, case, a trailing space, an umlaut or a line feed must each map
// to their own entry. All keys are set before any is read, so a set that overwrote another key's
// entry would show in the later gets.
TEST(Keychain, KeysWithDotsAndOtherTextAreKeptApart) {
  const std::vector<std::string> keys = {"a", "a.b", "A", "a ", "\xC3\xA4", "key\nwith line feed"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(shown(ask("set", keys[i], "secret " + std::to_string(i))), shown(reply_ok()));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(shown(ask("get", keys[i])), shown(reply_ok("secret " + std::to_string(i))));
  }
}

// Each of these keys, one with a zero byte, a lone 0xFF and a truncated two-byte sequence, is
// refused for every op with the same error before any lookup happens.
TEST(Keychain, KeyThatCannotBeAnAttributeIsRefused) {
  // Cut short at the zero, the first would address the entry "a".
  ASSERT_EQ(shown(ask("set", "a", "kept")), shown(reply_ok()));
  for (const std::string& key : {std::string("a\0b", 3), std::string("\xFF"), std::string("a\xC3")}) {
    for (const std::string op : {"get", "set", "delete"}) {
      SCOPED_TRACE(op);
      EXPECT_EQ(shown(ask(op, key, "other")),
                shown(reply_error("Platform failure: the name is not UTF-8 text free of zero characters")));
    }
  }
  // "a" still holds "kept", so the key with the zero byte never reached the entry "a".
  EXPECT_EQ(shown(ask("get", "a")), shown(reply_ok("kept")));
}

TEST(Keychain, AnsweredOnAnyThread) {
  // The event task answers on a worker thread; the store must not depend on
  // the thread that first reached it or on a running main loop.
  ASSERT_EQ(shown(ask("set", "threaded", "from the test thread")), shown(reply_ok()));
  // Each round runs on a fresh thread and is joined before the next one starts. Round 0 reads the
  // test thread's value, and later rounds read the value the previous worker wrote.
  for (int round = 0; round < 3; ++round) {
    std::thread worker([round] {
      EXPECT_EQ(shown(ask("get", "threaded")), shown(reply_ok(round == 0 ? "from the test thread" : "from a worker")));
      EXPECT_EQ(shown(ask("set", "threaded", "from a worker")), shown(reply_ok()));
    });
    worker.join();
  }
  EXPECT_EQ(shown(ask("get", "threaded")), shown(reply_ok("from a worker")));
}

// An item made elsewhere with the entry's attributes plus a comment and its own label must be
// found by the search. A set replaces only its secret and keeps its label and all of its
// attributes.
TEST(Keychain, ItemOfAnotherProgramIsFoundAndKeepsItsLabelOnSet) {
  Attributes theirs = stored_attributes("shared-key");
  theirs["comment"] = "made elsewhere";
  create_item(theirs, "Their own label", "their secret", "text/plain");

  EXPECT_EQ(shown(ask("get", "shared-key")), shown(reply_ok("their secret")));
  EXPECT_EQ(shown(ask("set", "shared-key", "our secret")), shown(reply_ok()));
  const auto items = items_with(entry_attributes("shared-key"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Their own label");
  EXPECT_EQ(items[0].attributes, theirs);
  EXPECT_EQ(items[0].secret, "our secret");
  EXPECT_EQ(shown(ask("get", "shared-key")), shown(reply_ok("our secret")));
  EXPECT_EQ(shown(ask("delete", "shared-key")), shown(reply_ok()));
  EXPECT_TRUE(items_with(entry_attributes("shared-key")).empty());
}

TEST(Keychain, ItemStoredBySecretToolIsTheEntry) {
  // What the README tells an IT person to do: the three attributes, nothing else.
  const Attributes theirs = entry_attributes("tool-key");
  // store_with_secret_tool returns the empty text on success, and a failure message otherwise.
  ASSERT_EQ(store_with_secret_tool("x", theirs, "from secret-tool"), "");
  ASSERT_EQ(items_with(theirs).size(), 1u);

  EXPECT_EQ(shown(ask("get", "tool-key")), shown(reply_ok("from secret-tool")));
  EXPECT_EQ(shown(ask("set", "tool-key", "ours now")), shown(reply_ok()));
  const auto items = items_with(theirs);
  ASSERT_EQ(items.size(), 1u) << "a set beside the item made another";
  EXPECT_EQ(items[0].label, "x");
  // gnome-keyring may give an item stored without a schema its generic one
  // when it writes the keyring again; the schema is never made ours.
  Attributes kept = items[0].attributes;
  // The item may gain a generic schema, but never the keychain's own; once any schema is removed,
  // the remaining attributes must be exactly the three given to secret-tool.
  EXPECT_NE(kept["xdg:schema"], "io.rorav.ruri.app.credential");
  kept.erase("xdg:schema");
  EXPECT_EQ(kept, theirs);
  EXPECT_EQ(items[0].secret, "ours now");
  EXPECT_EQ(shown(ask("get", "tool-key")), shown(reply_ok("ours now")));
  EXPECT_EQ(shown(ask("delete", "tool-key")), shown(reply_ok()));
  EXPECT_TRUE(items_with(theirs).empty());
  EXPECT_EQ(shown(ask("get", "tool-key")), shown(reply_ok()));
}

// A different xdg:schema does not hide the item from the search, and a set leaves that schema as
// it was.
TEST(Keychain, ItemWithTheThreeAttributesAndAnotherSchemaIsTheEntry) {
  Attributes theirs = entry_attributes("other-schema-key");
  theirs["xdg:schema"] = "org.example.Password";
  create_item(theirs, "theirs", "their secret");
  EXPECT_EQ(shown(ask("get", "other-schema-key")), shown(reply_ok("their secret")));
  EXPECT_EQ(shown(ask("set", "other-schema-key", "ours")), shown(reply_ok()));
  const auto items = items_with(entry_attributes("other-schema-key"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes, theirs);
  EXPECT_EQ(items[0].secret, "ours");
}

TEST(Keychain, SecretThatIsNoUtf8Text) {
  // The secret is four bytes that are not valid UTF-8; a get reports this, but the entry can still
  // be replaced and deleted.
  create_item(stored_attributes("binary-key"), "binary", std::string("\xFF\xFE\x00\x41", 4), "application/octet-stream");
  EXPECT_EQ(shown(ask("get", "binary-key")), shown(reply_error("Password data is not valid UTF-8")));
  // Still an entry: it can be replaced and deleted.
  EXPECT_EQ(shown(ask("set", "binary-key", "text now")), shown(reply_ok()));
  EXPECT_EQ(shown(ask("get", "binary-key")), shown(reply_ok("text now")));
  EXPECT_EQ(shown(ask("delete", "binary-key")), shown(reply_ok()));
}

// Two items carry identical attributes; a set must update every match and a delete must remove all
// of them.
TEST(Keychain, DuplicateItemsAreAllReplacedAndAllDeleted) {
  create_item(stored_attributes("twice"), "one", "old one");
  create_item(stored_attributes("twice"), "two", "old two");
  EXPECT_EQ(shown(ask("set", "twice", "new")), shown(reply_ok()));
  for (const auto& item : items_with(entry_attributes("twice"))) EXPECT_EQ(item.secret, "new") << item.label;
  EXPECT_EQ(shown(ask("delete", "twice")), shown(reply_ok()));
  EXPECT_TRUE(items_with(entry_attributes("twice")).empty());
}

TEST(Keychain, ThousandsOfReadsKeepNoMemory) {
  // A read that keeps even a small part of each reply (libsecret's own reads
  // keep about 1.3 KB) grows the heap by megabytes over these reads; what the
  // store, GLib and the bus connection settle to is reached in the warm-up.
  constexpr int kWarmUp = 200;
  constexpr int kReads = 2000;
  // 256 KiB allowed over 2000 reads is about 131 bytes a read; keeping the 1.3 KB mentioned above
  // for each read would grow the heap by about 2.6 MB.
  constexpr std::size_t kAllowed = 256 * 1024;
  ASSERT_EQ(shown(ask("set", "read-often", "read me again")), shown(reply_ok()));
  int wrong = 0;
  auto read = [&wrong] {
    // Calls answer_keyring_request directly instead of ask, so the standard-error capture's
    // temporary file and buffers stay out of the measured heap.
    const auto reply = sidecar::answer_keyring_request({"r", "get", "read-often", std::nullopt});
    if (!reply.ok || reply.value != "read me again") ++wrong;
  };
  for (int i = 0; i < kWarmUp; ++i) read();
  const std::size_t before = heap_in_use();
  for (int i = 0; i < kReads; ++i) read();
  const std::size_t after = heap_in_use();
  EXPECT_EQ(wrong, 0) << "reads that did not give the stored secret";
  // The heap can shrink between the two samples; the result is clamped to zero because the
  // unsigned subtraction would otherwise wrap around.
  const auto grown = after > before ? after - before : 0;
  EXPECT_LT(grown, kAllowed) << kReads << " reads grew the heap from " << before << " to " << after << " bytes";
}

}  // namespace
}  // namespace ruri::keyring_testing

// A private bus with an unlocked gnome-keyring and no extra preparation.
int main(int argc, char** argv) {
  return ruri::keyring_testing::run_in_private_session(argc, argv, ruri::keyring_testing::SecretStore::unlocked);
}
