#pragma once
// One HTTPS GET with libcurl, the body read whole into memory.

#include <optional>
#include <string>

#include "common/result.h"

namespace ruri::update {

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpRequest {
  std::string url;
  std::string accept;
  // A certificate file to trust instead of the system's store; only tests set it.
  std::optional<std::string> ca_file;
};

// Fails only in transport (connection, TLS, ...); any status is a response.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace ruri::update
