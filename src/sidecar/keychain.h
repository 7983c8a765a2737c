#pragma once
// Keychain requests of the core sidecar, answered from the credential store.

#include <string_view>

#include "sidecar/records.h"

namespace ruri::sidecar {

// The service name of every entry: the application identifier, fixed here
// because stored entries must be found again whatever the configuration says.
inline constexpr std::string_view KEYRING_SERVICE = "io.rorav.ruri.app";

// Performs "get", "set" or "delete" for the request's key. Every failure
// becomes the reply; nothing of the request is logged.
KeyringReply answer_keyring_request(const KeyringRequest& request);

}  // namespace ruri::sidecar
