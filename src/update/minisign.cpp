/*
 * Checks a minisign signature with libsodium's Ed25519. The key and the signature each arrive as
 * Base64 of a whole minisign file; that file is decoded and split into lines, and its second line
 * is decoded again into a two-byte algorithm, an eight-byte key ID and the key or signature. The
 * data is verified either as is (`Ed`) or through its 64-byte BLAKE2b digest (`ED`). Then the
 * global signature is verified over the data signature followed by the trusted comment, whose text
 * is returned for signed_version to search.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace ruri::update {
namespace {

constexpr size_t kKeyIdSize = 8;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Result<std::string> decode_base64(std::string_view text, const char* ignore, std::string_view what) {
  // Decoded output is never longer than its Base64 text, so this size suffices, and the actual
  // length trims it afterwards.
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return make_error("invalid Base64 in the " + std::string(what));
  out.resize(length);
  return out;
}

// The lines of a minisign file, each without its line end.
std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Splits on line feeds and drops one trailing carriage return: "a\r\nb\n" gives "a" and "b",
    // and a final line end adds no empty line.
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdSize> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> read_public_key(std::string_view base64) {
  auto file = decode_base64(base64, "\r\n\t ", "public key");
  if (!file) return make_error(file.error());
  auto lines = file_lines(file.value());
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return make_error("the public key is not a minisign key file");
  // The outer text may be wrapped with whitespace, but the key line itself is decoded with nothing
  // ignored.
  auto raw = decode_base64(lines[1], nullptr, "public key");
  if (!raw) return make_error(raw.error());
  const std::string& bytes = raw.value();
  // An Ed25519 key blob is 2 + 8 + 32 = 42 bytes. The size check comes first, so the two-byte
  // compare stays in range.
  if (bytes.size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || bytes.compare(0, 2, "Ed") != 0)
    return make_error("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, kKeyIdSize);
  std::memcpy(key.key.data(), bytes.data() + 2 + kKeyIdSize, key.key.size());
  return key;
}

bool verify_detached(const unsigned char* signature, const unsigned char* message, size_t size, const PublicKey& key) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

Result<std::string> verify_minisign(const std::vector<uint8_t>& data, std::string_view signature_base64,
                                    std::string_view public_key_base64) {
  // sodium_init returns 1 when libsodium is already initialised, so only a negative result fails
  // and repeated calls are fine.
  if (sodium_init() < 0) return make_error("the signature library could not be initialised");
  auto key = read_public_key(public_key_base64);
  if (!key) return make_error(key.error());

  auto file = decode_base64(signature_base64, "\r\n\t ", "signature");
  if (!file) return make_error(file.error());
  auto lines = file_lines(file.value());
  // The lines in order are untrusted comment, signature, trusted comment and global signature.
  // Only the prefixes of the comment lines are checked.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return make_error("the signature is not a minisign signature file");

  auto raw = decode_base64(lines[1], nullptr, "signature");
  if (!raw) return make_error(raw.error());
  const std::string& signature = raw.value();
  // 2 + 8 + 64 = 74 bytes; the first two name the algorithm.
  if (signature.size() != 2 + kKeyIdSize + crypto_sign_BYTES) return make_error("the signature has the wrong length");
  std::string algorithm = signature.substr(0, 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return make_error("unsupported signature algorithm");
  // The key ID must match before any verifying, which gives a distinct error for a signature made
  // with another key.
  if (std::memcmp(signature.data() + 2, key->key_id.data(), kKeyIdSize) != 0)
    return make_error("the signature was made with a different key than the update public key");
  auto* signature_bytes = reinterpret_cast<const unsigned char*>(signature.data() + 2 + kKeyIdSize);

  bool data_ok;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    // An `ED` signature signs the unkeyed BLAKE2b digest at its largest size, 64 bytes.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    data_ok = verify_detached(signature_bytes, digest.data(), digest.size(), *key);
  } else {
    data_ok = verify_detached(signature_bytes, data.data(), data.size(), *key);
  }
  if (!data_ok) return make_error("signature verification failed: the package does not match its signature");

  std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  auto global = decode_base64(lines[3], nullptr, "global signature");
  if (!global) return make_error(global.error());
  if (global->size() != crypto_sign_BYTES) return make_error("the global signature has the wrong length");
  // The global signature covers the 64 data-signature bytes followed by the trusted comment, which
  // binds the comment to this signature.
  std::string signed_part(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
  signed_part.append(trusted_comment);
  if (!verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), *key))
    return make_error("signature verification failed: the trusted comment does not match its signature");
  return std::string(trusted_comment);
}

// Fields are split on tabs and the first one that starts with "version:" wins, so
// "timestamp:1\tversion:1.2.3" gives "1.2.3". The prefix must open a field, so "file:version:x"
// does not match.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    size_t end = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

}  // namespace ruri::update
