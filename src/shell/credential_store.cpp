/*
 * Validates credential names and secrets before the platform layer touches the store, and builds
 * each kind of CredentialError with its display text. open checks only the user name's length in
 * UTF-8 bytes. set_secret measures the secret in UTF-16 code units and refuses invalid UTF-8 or an
 * over-long secret before write_stored runs. get_secret and delete_credential pass straight
 * through to the platform functions.
 */
#include "shell/credential_store.h"

#include <cstdint>

#include "common/utf8.h"

namespace ruri::shell {

CredentialError no_storage_access(std::string_view store_text) {
  return {CredentialFailure::no_storage_access, "Couldn't access platform storage: " + std::string(store_text)};
}

CredentialError platform_failure(std::string_view store_text) {
  return {CredentialFailure::platform_failure, "Platform failure: " + std::string(store_text)};
}

CredentialError no_entry() { return {CredentialFailure::no_entry, "No matching credential found"}; }

CredentialError bad_encoding() { return {CredentialFailure::bad_encoding, "Password data is not valid UTF-8"}; }

CredentialError too_long(std::string_view value_name, std::size_t limit) {
  return {CredentialFailure::too_long, "Value of '" + std::string(value_name) +
                                           "' is longer than the platform limit of " + std::to_string(limit) +
                                           " chars"};
}

// Counts over bytes already known to be valid UTF-8: each byte that is not a continuation byte
// starts one code point, and a lead byte of 0xF0 or above adds a second unit. For "a" followed by
// a two-byte and a four-byte character: seven bytes, 1 + 1 + 2 = 4 units.
std::optional<std::size_t> utf16_length(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::size_t units = 0;
  for (const auto byte : utf8) {
    const auto value = static_cast<std::uint8_t>(byte);
    if ((value & 0xC0) != 0x80) ++units;  // every scalar value has one lead byte
    if (value >= 0xF0) ++units;           // four bytes: beyond the BMP, a surrogate pair
  }
  return units;
}

CredentialEntry::CredentialEntry(std::string_view service, std::string_view user)
    : service_(service), user_(user), target_(std::string(user) + "." + std::string(service)) {}

std::variant<CredentialEntry, CredentialError> CredentialEntry::open(std::string_view service,
                                                                     std::string_view user) {
  // The user limit is in bytes, not characters, and the service name is not checked here at all.
  if (user.size() > kMaxCredentialUserBytes) return too_long("user", kMaxCredentialUserBytes);
  return CredentialEntry(service, user);
}

std::variant<std::string, CredentialError> CredentialEntry::get_secret() const { return read_stored(); }

std::optional<CredentialError> CredentialEntry::set_secret(std::string_view secret) const {
  // Checked before anything is written; a text that is no UTF-8 cannot be
  // stored as text either.
  const auto units = utf16_length(secret);
  if (!units) return bad_encoding();
  if (*units > kMaxCredentialSecretUnits) {
    // The limit is reported in bytes of UTF-16, twice the unit count, so 1280 units show as 2560.
    return too_long("password encoded as UTF-16", 2 * kMaxCredentialSecretUnits);
  }
  return write_stored(secret);
}

std::optional<CredentialError> CredentialEntry::delete_credential() const { return remove_stored(); }

}  // namespace ruri::shell
