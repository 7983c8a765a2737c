// Signatures made by the real minisign tool with a key pair of the test's own.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/file_text.h"
#include "update/minisign.h"

namespace ruri::update {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;

// Writes the bytes unchanged in binary mode; the stream is closed at the end of the statement.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Standard-alphabet Base64 with padding, the form in which the tests pass both signature files and
// key files to verify_minisign.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// verify_minisign takes the signed data as a byte vector.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class Minisign : public ::testing::Test {
 protected:
  // Runs once for the suite: makes a fresh temporary directory, generates the key pairs key and
  // other there with -W so their secret keys need no password, and writes the package file that
  // every signature covers.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/minisign-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"key", "other"}) {
      std::string command = "minisign -G -W -q -p " + (dir_ / (std::string(name) + ".pub")).string() + " -s " +
                            (dir_ / (std::string(name) + ".key")).string() + " >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    write_file(dir_ / "package", package_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The Base64 form of a signature file for `file` made with `key`.
  static std::string sign(const std::string& key, const std::string& trusted_comment, bool legacy = false,
                          const std::string& file = "package") {
    fs::path signature = dir_ / (file + ".minisig");
    // Removing the old signature first keeps a failed command from leaving a previous file to be
    // read.
    fs::remove(signature);
    // -l makes a legacy signature over the data itself instead of the default prehashed one; the
    // trusted comment sits in single quotes, so it must contain none.
    std::string command = "minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / (key + ".key")).string() +
                          " -t '" + trusted_comment + "' -m " + (dir_ / file).string() + " -x " + signature.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base64(read_file(signature));
  }
  // Encodes the whole .pub file, untrusted comment line included.
  static std::string public_key(const std::string& key) { return base64(read_file(dir_ / (key + ".pub"))); }

  static inline fs::path dir_;
  // 25 text bytes followed by 3000 zero bytes, so the byte flipped at the middle, index 1512, is a
  // zero.
  static inline const std::string package_ = std::string("#!/bin/sh\necho installed\n") + std::string(3000, '\0');
};

TEST_F(Minisign, AcceptsBothSignatureFormsAndReturnsTheTrustedComment) {
  // Both forms must verify, and the trusted comment comes back verbatim, tabs included.
  for (bool legacy : {false, true}) {
    auto verified = verify_minisign(bytes_of(package_), sign("key", "timestamp:1\tfile:package\tversion:0.4.0", legacy),
                                    public_key("key"));
    ASSERT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    EXPECT_EQ(verified.value(), "timestamp:1\tfile:package\tversion:0.4.0");
  }
}

TEST_F(Minisign, RefusesWhatDoesNotMatch) {
  std::string good = sign("key", "version:0.4.0");
  std::string legacy = sign("key", "version:0.4.0", true);
  std::string other_key = sign("other", "version:0.4.0");

  // The trusted comment replaced; the data signature still matches.
  std::string file;
  ASSERT_EQ(sodium_init() >= 0, true);
  {
    // A buffer as long as the Base64 text is always enough for the decoded bytes; length then
    // trims it.
    std::string decoded(good.size(), '\0');
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), good.data(), good.size(),
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    decoded.resize(length);
    size_t at = decoded.find("version:0.4.0");
    // Both texts are 13 bytes, so the file keeps its layout and only the signature over the
    // trusted comment stops matching.
    file = decoded.replace(at, 13, "version:9.9.9");
  }
  std::string changed_comment = base64(file);

  std::string tampered = package_;
  // Flips the lowest bit of byte 1512, turning a zero into a one.
  tampered[tampered.size() / 2] ^= 1;

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string key;
    const char* reason;
  } cases[] = {
      {"changed_package", tampered, good, public_key("key"), "package does not match"},
      {"changed_package_legacy", tampered, legacy, public_key("key"), "package does not match"},
      {"shorter_package", package_.substr(1), good, public_key("key"), "package does not match"},
      {"other_key", package_, other_key, public_key("key"), "different key"},
      {"changed_trusted_comment", package_, changed_comment, public_key("key"), "trusted comment does not match"},
      {"signature_not_base64", package_, "!!!!", public_key("key"), "Base64"},
      {"signature_not_a_file", package_, base64("hello"), public_key("key"), "not a minisign signature"},
      {"key_not_base64", package_, good, "%%%", "Base64"},
      {"key_not_a_file", package_, good, base64("untrusted comment: x\n"), "not a minisign key"},
  };
  for (const Case& c : cases) {
    auto verified = verify_minisign(bytes_of(c.data), c.signature, c.key);
    ASSERT_FALSE(verified) << c.name;
    // The reason only has to appear somewhere within the error text.
    EXPECT_NE(verified.error().find(c.reason), std::string::npos) << c.name << ": " << verified.error();
  }
}

// Only a version: field that begins the comment or follows a tab counts; its value is returned as
// written, leading v included, and a space-separated field or an empty comment gives none.
TEST(SignedVersion, ReadsTheTabSeparatedField) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1\tfile:x\tversion:0.4.0", "0.4.0"},
      {"version:v1.0.0", "v1.0.0"},
      {"timestamp:1\tfile:x", std::nullopt},
      {"timestamp:1 version:0.4.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace ruri::update
