/*
 * Performs one HTTPS GET with libcurl and returns the status code and body. perform configures a
 * fresh easy handle and collects the body through take_body into a BodySink capped at the
 * request's byte limit. It turns a failed transfer into one error text naming the URL, and
 * http_get adds a guard for allocation failures during setup. Any status code, success or not, is
 * returned as a response.
 */
#include "update/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

#include "config/settings.h"

namespace ruri::update {
namespace {

// Where the write callback puts the body. Nothing may throw through libcurl,
// so a failure is noted here and the transfer is stopped by a short count.
struct BodySink {
  CURL* handle = nullptr;
  size_t limit = 0;
  std::vector<uint8_t> body;
  bool sized = false;
  bool too_large = false;
  bool out_of_memory = false;
};

size_t take_body(char* data, size_t size, size_t count, void* target) noexcept {
  auto& sink = *static_cast<BodySink*>(target);
  size_t length = size * count;
  // body.size() never exceeds limit, so the subtraction cannot wrap; e.g. limit 1000 with 900 held
  // and a chunk of 200 gives 200 > 100, marking the body too large.
  if (length > sink.limit - sink.body.size()) {
    sink.too_large = true;
    // Returning fewer bytes than offered makes libcurl abort the transfer with a write error.
    return 0;
  }
  try {
    if (!sink.sized) {
      // One allocation of the announced size, so the body is never held twice
      // while the buffer grows.
      sink.sized = true;
      curl_off_t announced = -1;
      // Reserves only for an announced length within the limit; an unknown or zero length just
      // lets the buffer grow.
      if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && static_cast<uint64_t>(announced) <= sink.limit)
        sink.body.reserve(static_cast<size_t>(announced));
    }
    sink.body.insert(sink.body.end(), data, data + length);
  } catch (...) {
    sink.out_of_memory = true;
    return 0;
  }
  return length;
}

std::string user_agent() { return "ruri-updater/" + std::string(config::kVersionText); }

Result<HttpResponse> perform(const HttpRequest& request) {
  static std::once_flag initialised;
  // libcurl's global setup runs once per process, however many threads call.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // The handle and header list are freed on every return; the list must stay alive until the
  // transfer ends because libcurl keeps its pointer.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return make_error("failed to set up an HTTP request");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()), curl_slist_free_all);
  if (!headers) return make_error("failed to set up an HTTP request");
  std::string agent = user_agent();
  char error_text[CURL_ERROR_SIZE] = {};
  BodySink sink;
  sink.handle = curl.get();
  sink.limit = request.max_body_bytes;

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.bounds.max_redirects);
  // Only HTTPS, redirects included.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.bounds.connect_timeout.count()));
  // Aborts a transfer slower than one byte per second for stall_time seconds.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.bounds.stall_time.count()));
  // Refuses an announced length over the limit before any of the body arrives;
  // the write callback holds the limit for a body of unannounced length.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  // Keeps libcurl from using signals, which it may otherwise use for timeouts.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  if (request.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());

  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    // libcurl's detailed message when it wrote one, else the generic text for the code; a limit or
    // memory cause noted by the callback replaces both.
    std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
      text = "the response is larger than " + std::to_string(request.max_body_bytes) + " bytes";
    else if (sink.out_of_memory)
      text = "not enough memory for the response";
    return make_error("error sending request for url (" + request.url + "): " + text);
  }
  HttpResponse response;
  // A non-2xx status is not an error here; the caller judges the status.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
  try {
    return perform(request);
  } catch (const std::bad_alloc&) {
    // Catches an allocation failure outside the write callback, such as while building the header
    // or user agent texts.
    return make_error("error sending request for url (" + request.url + "): not enough memory");
  }
}

}  // namespace ruri::update
