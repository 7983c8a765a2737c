#pragma once
// Checking a minisign signature. Both the key and the signature arrive as the
// Base64 form of the whole minisign file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ruri::update {

// Verifies `data` and the trusted comment; returns the trusted comment's text.
Result<std::string> verify_minisign(const std::vector<uint8_t>& data, std::string_view signature_base64,
                                    std::string_view public_key_base64);

// The value of the trusted comment's tab-separated "version:" field, if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace ruri::update
