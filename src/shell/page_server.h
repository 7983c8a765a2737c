#pragma once
// Serving the embedded page: a request to the page's origin is reduced to a
// path and answered from the asset store, HTML with its security policy.

#include <string>

#include "config/asset_store.h"
#include "shell/platform.h"

namespace ruri::shell {

PageResponse serve_page_request(const config::AssetStore& assets, const std::string& security_policy,
                                const std::string& uri);

}  // namespace ruri::shell
