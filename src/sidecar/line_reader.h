#pragma once
// Reading the core sidecar's output lines into records. Each text must be one
// JSON object or array (the record's fields in order) and nothing else but
// white space; errors describe where and why the text failed.

#include <string_view>

#include "common/result.h"
#include "sidecar/records.h"

namespace ruri::sidecar {

Result<SidecarLine> parse_sidecar_line(std::string_view text);
Result<KeyringRequest> parse_keyring_request(std::string_view text);
// One element of a SidecarLine's `hosts`, as a text of its own.
Result<HostRow> parse_host_row(std::string_view text);

}  // namespace ruri::sidecar
