#pragma once
// Host parsing for URLs: IPv4 and IPv6 addresses, domains and the opaque hosts of other schemes.

#include <optional>
#include <string>
#include <string_view>

namespace ruri::url_detail {

// Parses the host text of an authority into its serialized form; nothing when it is no valid host.
// Schemes other than the special ones have opaque hosts (is_opaque).
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// A domain (UTF-8) in its ASCII form: lower case, with Punycode labels for non-ASCII ones.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace ruri::url_detail
