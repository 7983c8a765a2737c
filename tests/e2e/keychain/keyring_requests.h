#pragma once
// Asking the keychain as the event task does, with standard error watched.

#include <optional>
#include <string>

#include "sidecar/records.h"

namespace ruri::keyring_testing {

// Answers one request while standard error is captured; anything written
// there (key, secret or failure) fails the test.
sidecar::KeyringReply ask(const std::string& op, const std::string& key,
                          const std::optional<std::string>& value = std::nullopt, const std::string& id = "7");

// A reply as one comparable text: id, ok, and value and error when present.
std::string shown(const sidecar::KeyringReply& reply);

inline sidecar::KeyringReply reply_ok(std::optional<std::string> value = std::nullopt, const std::string& id = "7") {
  return {id, true, std::move(value), std::nullopt};
}
inline sidecar::KeyringReply reply_error(std::string error, const std::string& id = "7") {
  return {id, false, std::nullopt, std::move(error)};
}

}  // namespace ruri::keyring_testing
