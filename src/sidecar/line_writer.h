#pragma once
// Writing records for the core sidecar's standard input: compact JSON, keys in
// field order, no line end (the writer of the line adds it).

#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/records.h"

namespace ruri::sidecar {

// Absent `value` and `error` are left out, never written as null.
Result<std::string> encode_keyring_reply(const KeyringReply& reply);
Result<std::string> encode_sidecar_notification(const SidecarNotification& notification);

// Appends `text` as a JSON string. Only the quotation mark, the reverse solidus
// and characters below U+0020 are escaped. Fails, appending nothing, when
// `text` is not valid UTF-8.
Status append_json_string(std::string& out, std::string_view text);

}  // namespace ruri::sidecar
