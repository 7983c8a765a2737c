// The signature and the public key of an update, as the endpoint and the build
// hand them over: Base64 of a minisign file. The input is a key file, a
// signature file and the signed data, cut at the first two zero bytes. They are
// checked as Base64 texts and as files; whatever verifies must carry a valid
// signature by that key. Then the data is signed here with a key of our own,
// and that signature verifies, in both of minisign's forms, while a change to
// the data, the trusted comment or the key makes it fail.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "update/minisign.h"

namespace {

using ruri::fuzz::check;

// Encodes with the padded original alphabet. sodium_base64_ENCODED_LEN counts the zero that
// sodium_bin2base64 writes after the text, so the result holds exactly the Base64 characters.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// A buffer as long as the text always suffices, because Base64 decodes to fewer bytes than it has
// characters. Characters in ignore are skipped. With nullptr none are skipped, and with no end
// pointer the whole text must decode or the result is nullopt.
std::optional<std::string> unbase64(std::string_view text, const char* ignore) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Splits at each line feed and drops one trailing carriage return per line. A final line feed adds
// no empty line, while empty lines in between are kept. For example, "a\r\nb\n" gives {"a", "b"},
// and an empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// After a successful check: the key and the signature files hold a signature by
// that key over the data (or its BLAKE2b hash) and over the trusted comment.
void check_really_signed(const std::vector<uint8_t>& data, std::string_view signature_base64,
                         std::string_view key_base64, const std::string& trusted_comment) {
  // The outer files may be wrapped, so line breaks, tabs and spaces inside their Base64 are
  // skipped.
  auto key_file = unbase64(key_base64, "\r\n\t ");
  auto signature_file = unbase64(signature_base64, "\r\n\t ");
  check(key_file && signature_file, "what verifies is Base64");
  auto key_lines = lines_of(*key_file);
  auto signature_lines = lines_of(*signature_file);
  // A key file is a comment line and then the key line. A signature file is an untrusted comment,
  // the signature, the trusted comment and the global signature, which is why indices 1 and 3 are
  // read.
  check(key_lines.size() >= 2 && signature_lines.size() >= 4, "what verifies has the lines of minisign files");
  auto key = unbase64(key_lines[1], nullptr);
  auto signature = unbase64(signature_lines[1], nullptr);
  auto global = unbase64(signature_lines[3], nullptr);
  // The 42 bytes are a 2-byte algorithm, an 8-byte key id and a 32-byte Ed25519 public key. The
  // signature's 74 bytes are the same prefix followed by a 64-byte signature.
  check(key && key->size() == 42 && key->compare(0, 2, "Ed") == 0, "what verifies has an Ed25519 key");
  check(signature && signature->size() == 74 && global && global->size() == 64, "what verifies has two signatures");
  check(signature->compare(2, 8, *key, 2, 8) == 0, "what verifies was made with the key's id");
  check(signature_lines[2] == "trusted comment: " + trusted_comment, "the trusted comment is returned as signed");

  // Offset 10 skips the algorithm and key id in both records.
  const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* detached = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  // "ED" means the data was first hashed with 64-byte BLAKE2b and the hash was signed. The digest
  // is computed either way but used only in that case.
  bool prehashed = signature->compare(0, 2, "ED") == 0;
  check(prehashed || signature->compare(0, 2, "Ed") == 0, "what verifies names a known algorithm");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  int data_ok = prehashed ? crypto_sign_verify_detached(detached, digest.data(), digest.size(), public_key)
                          : crypto_sign_verify_detached(detached, data.data(), data.size(), public_key);
  check(data_ok == 0, "what verifies signs the data");
  // The global signature covers the raw 64-byte data signature followed by the comment text,
  // without its "trusted comment: " prefix.
  std::string signed_part = signature->substr(10) + trusted_comment;
  check(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    public_key) == 0,
        "what verifies signs the trusted comment");
}

// Computes the expected version independently for signed_version to match. For
// "timestamp:1\tversion:2.0\tversion:3", the first field fails, the second yields "2.0", and the
// loop stops. With no such field, expected stays empty.
void check_signed_version(const std::string& comment) {
  auto version = ruri::update::signed_version(comment);
  // The first tab-separated field that starts with "version:".
  std::optional<std::string> expected;
  size_t start = 0;
  while (!expected) {
    size_t tab = comment.find('\t', start);
    std::string field = comment.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (field.rfind("version:", 0) == 0) expected = field.substr(8);
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  check(version == expected, "the signed version is the first version: field");
}

// Rejection is no failure, since almost all random input is invalid. Only what verifies is checked
// further.
void check_given(const std::vector<uint8_t>& data, std::string_view signature_base64, std::string_view key_base64) {
  auto comment = ruri::update::verify_minisign(data, signature_base64, key_base64);
  if (!comment) return;
  check_really_signed(data, signature_base64, key_base64, comment.value());
  check_signed_version(comment.value());
}

// A fixed seed makes the keypair the same on every run, and the static instance below builds it
// once.
struct OwnKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key;
  std::string id = std::string("\x65\x8c\x00\x6d\x5f\xaf\x52\xbc", 8);  // a zero byte included

  OwnKey() {
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    // The seed bytes run 1, 8, 15 and so on, since i is multiplied by 7 and 1 is added.
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }

  std::string sign(const unsigned char* message, size_t size) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, message, size,
                         secret_key.data());
    return signature;
  }

  // Taking the id as a parameter lets a caller wrap the same public key under a different id.
  std::string key_file(std::string_view key_id) const {
    std::string raw = "Ed" + std::string(key_id) + std::string(public_key.begin(), public_key.end());
    return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
  }

  // Builds the same layout that check_really_signed takes apart. The global signature is made over
  // the data signature plus the comment, matching what is verified above.
  std::string signature_file(const std::vector<uint8_t>& data, const std::string& comment, bool prehashed) const {
    std::string detached;
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      detached = sign(digest.data(), digest.size());
    } else {
      detached = sign(data.data(), data.size());
    }
    std::string signed_part = detached + comment;
    std::string global = sign(reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    return base64("untrusted comment: signature from minisign secret key\n" +
                  base64((prehashed ? "ED" : "Ed") + id + detached) + "\ntrusted comment: " + comment + "\n" +
                  base64(global) + "\n");
  }
};

void check_own_signature(const std::vector<uint8_t>& data, std::string_view comment_source) {
  static const OwnKey own;
  // The comment is cut at the first carriage return or line feed. A line break would split the
  // trusted-comment line and shift the lines after it.
  std::string comment(comment_source.substr(0, comment_source.find_first_of("\r\n")));
  std::string key = own.key_file(own.id);
  for (bool prehashed : {false, true}) {
    std::string signature = own.signature_file(data, comment, prehashed);
    auto verified = ruri::update::verify_minisign(data, signature, key);
    check(verified.ok() && verified.value() == comment, "a signature by the key verifies and returns its comment");

    // Empty data has no byte to flip. For one byte, size / 2 is index 0.
    if (!data.empty()) {
      std::vector<uint8_t> changed = data;
      changed[changed.size() / 2] ^= 0x01;
      check(!ruri::update::verify_minisign(changed, signature, key).ok(), "changed data does not verify");
    }
    std::string other_id = own.id;
    // Only the id changes and the public key stays the same, so the rejection must come from the
    // id mismatch alone.
    other_id[0] ^= 0x01;
    check(!ruri::update::verify_minisign(data, signature, own.key_file(other_id)).ok(),
          "a signature made with another key id does not verify");

    // The same signature lines with another trusted comment.
    auto file = unbase64(signature, nullptr);
    auto lines = lines_of(*file);
    // Appends "x" to the trusted comment but keeps the old global signature.
    std::string forged = lines[0] + "\n" + lines[1] + "\ntrusted comment: " + comment + "x\n" + lines[3] + "\n";
    check(!ruri::update::verify_minisign(data, base64(forged), key).ok(), "a changed trusted comment does not verify");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // sodium_init returns a negative value only when the library cannot start. A repeat call returns
  // 1, which proceeds.
  if (sodium_init() < 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  // Key text runs up to the first zero byte, signature text up to the second, and the data is the
  // rest. For "K\0S\0D" this gives "K", "S" and "D". Without a second zero, second - first - 1
  // overflows to a huge count that substr clamps, so "K\0S" gives signature "S" and empty data.
  size_t first = input.find('\0');
  size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  std::string_view key_text = input.substr(0, first);
  std::string_view signature_text =
      first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
  std::string_view rest = second == std::string_view::npos ? std::string_view() : input.substr(second + 1);
  std::vector<uint8_t> data(rest.begin(), rest.end());

  check_given(data, signature_text, key_text);
  // Treats the raw texts as the minisign files themselves, so fuzzed file contents reach the
  // parser without first having to be valid Base64.
  check_given(data, base64(signature_text), base64(key_text));
  // The signature text doubles as the source of the trusted comment.
  check_own_signature(data, signature_text);
  return 0;
}
