#pragma once
// Serving the embedded page: a request to the page's origin is reduced to a
// path and answered from the asset store, HTML with its security policy.
// Nothing is ever read from disk.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/asset_store.h"
#include "shell/platform.h"

namespace ruri::shell {

PageResponse serve_page_request(const config::AssetStore& assets, const std::string& security_policy,
                                const std::string& uri);

// The path a request asks for: query and fragment dropped, one trailing "/"
// removed, percent-decoded, empty meaning "index.html", the leading "/" removed.
// Nothing when the address is not on the page's origin.
std::optional<std::string> reduce_page_path(std::string_view uri);

// The configured policy with the page's hashes added: script hashes to
// script-src, style hashes to style-src, each after "'self'".
std::string page_security_policy(std::string_view policy, std::span<const config::HashEntry> hashes);

std::string_view content_type_for(std::string_view path);

}  // namespace ruri::shell
