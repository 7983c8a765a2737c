#pragma once
// One HTTPS GET with libcurl, the body read whole into memory, with bounds on
// everything the server controls: the time to connect, a stalled transfer, the
// body's size and the redirects. A transfer that keeps moving has no time limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ruri::update {

struct HttpBounds {
  // Name lookup, TCP and TLS together.
  std::chrono::milliseconds connect_timeout{30'000};
  // Fewer than one byte a second for this long fails the transfer.
  std::chrono::seconds stall_time{120};
  long max_redirects = 10;
};

struct HttpResponse {
  long status = 0;
  std::vector<uint8_t> body;
};

struct HttpRequest {
  std::string url;
  std::string accept;
  size_t max_body_bytes = 0;
  HttpBounds bounds;
  // A certificate file to trust instead of the system's store; only tests set it.
  std::optional<std::string> ca_file;
};

// Fails in transport (connection, TLS, a bound, no memory for the body); any
// status is a response.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace ruri::update
