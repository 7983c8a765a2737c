#include "shell/page_server.h"

namespace ruri::shell {

PageResponse serve_page_request(const config::AssetStore& assets, const std::string& security_policy,
                                const std::string& uri) {
  (void)assets;
  (void)security_policy;
  (void)uri;
  PageResponse response;
  response.status = 404;
  response.content_type = "text/plain";
  return response;
}

}  // namespace ruri::shell
