#pragma once
// URLs read the way web browsers read them (the WHATWG URL Standard): parsing and serialization.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruri {

class Url {
 public:
  const std::string& scheme() const { return scheme_; }  // lower case, without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialized host ("[::1]" for IPv6); absent when the URL has none, as in "zader-odor:connect".
  const std::optional<std::string>& host() const { return host_; }
  std::optional<uint16_t> port() const { return port_; }  // absent when missing or the scheme's default
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  std::string path() const;  // an opaque path as it is, otherwise each segment after a "/"
  const std::optional<std::string>& query() const { return query_; }        // without "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"
  bool is_special() const;  // http, https, ws, wss, ftp or file
  std::string href() const;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::vector<std::string> segments_;  // used when there is no opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses input (UTF-8; invalid sequences count as U+FFFD) against an optional base URL. Without a
// base only absolute URLs parse. Returns nothing when the input is not a valid URL.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace ruri
