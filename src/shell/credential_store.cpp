#include "shell/credential_store.h"

#include <cstdint>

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

std::optional<std::size_t> utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::size_t length;
    std::uint32_t point;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (utf8.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return std::nullopt;
    units += point >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

CredentialEntry::CredentialEntry(std::string_view service, std::string_view user)
    : service_(service), user_(user), target_(std::string(user) + "." + std::string(service)) {}

std::variant<CredentialEntry, CredentialError> CredentialEntry::open(std::string_view service,
                                                                     std::string_view user) {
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
    return too_long("password encoded as UTF-16", 2 * kMaxCredentialSecretUnits);
  }
  return write_stored(secret);
}

std::optional<CredentialError> CredentialEntry::delete_credential() const { return remove_stored(); }

}  // namespace ruri::shell
