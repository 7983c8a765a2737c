#pragma once
// The platform's credential store: one secret text per entry, addressed by a
// service and a user. Every failure has a kind and a display text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ruri::shell {

enum class CredentialFailure {
  no_storage_access,  // the store cannot be reached or unlocked
  platform_failure,   // the store refused or failed the operation
  bad_encoding,       // the stored secret is no text
  too_long,           // a name or the secret exceeds the stored form's limit
  no_entry,           // nothing is stored for the entry
};

struct CredentialError {
  CredentialFailure kind;
  std::string text;  // display text, complete as shown to the user
};

CredentialError no_storage_access(std::string_view store_text);
CredentialError platform_failure(std::string_view store_text);
CredentialError no_entry();
CredentialError bad_encoding();
CredentialError too_long(std::string_view value_name, std::size_t limit);

// Limits of the stored form: the user name in bytes of UTF-8, the secret in
// UTF-16 code units (the Windows store keeps it as UTF-16).
inline constexpr std::size_t kMaxCredentialUserBytes = 513;
inline constexpr std::size_t kMaxCredentialSecretUnits = 1280;

// UTF-16 code units of a UTF-8 text; none when the bytes are not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

class CredentialEntry {
 public:
  // Checks the names; nothing is looked up yet.
  static std::variant<CredentialEntry, CredentialError> open(std::string_view service, std::string_view user);

  // The secret, or no_entry when nothing is stored.
  std::variant<std::string, CredentialError> get_secret() const;
  // Replaces only the secret of an existing entry, or creates the entry.
  std::optional<CredentialError> set_secret(std::string_view secret) const;
  std::optional<CredentialError> delete_credential() const;

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }
  // The user, a full stop, then the service.
  const std::string& target() const { return target_; }

 private:
  CredentialEntry(std::string_view service, std::string_view user);

  // Provided by the platform layer; the portable checks have run.
  std::variant<std::string, CredentialError> read_stored() const;
  std::optional<CredentialError> write_stored(std::string_view secret) const;
  std::optional<CredentialError> remove_stored() const;

  std::string service_;
  std::string user_;
  std::string target_;
};

}  // namespace ruri::shell
