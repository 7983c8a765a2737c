/*
 * Parses a string into a Url with a state machine that reads one byte per turn, and serializes a
 * Url back into text. parse_url builds a UrlParser, whose constructor prepares the input; run then
 * calls step for each byte and once more with kEof. A step may move pointer_ back or ahead to
 * re-read or skip bytes. The states share buffer_ as scratch text and fill url_'s fields, using
 * append_percent_encoded for each piece and parse_host for hosts.
 */
#include "common/url.h"

#include <cstddef>

#include "common/url_encoding.h"
#include "common/utf8.h"
#include "common/url_host.h"

namespace ruri {
namespace {

using url_detail::append_percent_encoded;
using url_detail::EncodeSet;

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Browsers drop surrounding C0 controls and spaces, and tabs and newlines anywhere.
std::string prepare_input(std::string_view raw) {
  std::string text = decode_utf8_lossy(raw);
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// The URL parser's state machine, run over the prepared input one byte at a time. The input is
// valid UTF-8 and every decision is taken on ASCII bytes, so bytes can stand in for code points.
class UrlParser {
 public:
  // base_ is only borrowed, so the Url it points to must outlive run.
  UrlParser(std::string_view input, const Url* base) : input_(prepare_input(input)), base_(base) {}

  // The loop lets pointer_ reach size, so step sees kEof once. A step that moves pointer_ back
  // keeps the loop going, so the next state can read kEof again.
  std::optional<Url> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // Any index outside the input, -1 included, reads as kEof, so looking ahead at pointer_ + 1 is
  // harmless at the end.
  int at(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<size_t>(i)]);
  }
  std::string_view from_pointer() const { return std::string_view(input_).substr(static_cast<size_t>(pointer_)); }
  bool special() const { return is_special_scheme(url_.scheme_); }
  bool ends_authority(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Moves to state and has it read the current byte again.
  void reconsume(State state) {
    state_ = state;
    // The loop's ++pointer_ after step undoes this, so the same byte comes back.
    --pointer_;
  }

  void start_query() {
    // An empty but present query lets a bare "?" serialize as "?".
    url_.query_ = "";
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment_ = "";
    state_ = State::fragment;
  }

  std::optional<std::string> parse_host_buffer() const {
    return url_detail::parse_host(buffer_, !special());
  }

  // One turn of the machine for the byte c; false means the input is not a valid URL.
  bool step(int c) {
    switch (state_) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer_.push_back(to_lower(c));
          state_ = State::scheme;
        } else {
          reconsume(State::no_scheme);
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(to_lower(c));
        } else if (c == ':') {
          // buffer_ is cleared after the move, so the next piece starts from empty scratch text.
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::file;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (at(pointer_ + 1) == '/') {
            state_ = State::path_or_authority;
            ++pointer_;
          } else {
            // Anything else, such as "mailto:x", gets an opaque path that starts empty.
            url_.opaque_path_ = "";
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: read the whole input again as a relative URL.
          buffer_.clear();
          state_ = State::no_scheme;
          // Set to -1 because the loop increments pointer_ before the next step, so reading
          // restarts at byte 0.
          pointer_ = -1;
        }
        break;

      case State::no_scheme:
        // Against a base with an opaque path only a fragment is accepted: "#x" against "mailto:a"
        // keeps the scheme, path and query and sets the fragment.
        if (!base_ || (base_->opaque_path_ && c != '#')) return false;
        if (base_->opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          start_fragment();
        } else {
          reconsume(base_->scheme_ == "file" ? State::file : State::relative);
        }
        break;

      case State::special_relative_or_authority:
        // "//" after a scheme that matches the base's starts a new authority; anything else
        // resolves against the base.
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          reconsume(State::relative);
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          reconsume(State::path);
        }
        break;

      case State::relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          copy_authority_from_base();
          continue_from_base_path(c);
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority_from_base();
          reconsume(State::path);
        }
        break;

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        // With "//" the second slash is consumed here. Otherwise --pointer_ makes the ignore state
        // read the current byte again.
        if (c == '/' && at(pointer_ + 1) == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          reconsume(State::authority);
        }
        break;

      case State::authority:
        if (c == '@') {
          // Only the last "@" ends the userinfo; earlier ones belong to it.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          // Only the first ':' splits username from password; later ones are encoded into the
          // password. For "a:b@c@h", the first '@' gives username "a" and password "b". The second
          // turns buffer "c" into "%40c", so the password becomes "b%40c".
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                   static_cast<unsigned char>(b), EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          // The buffer holds the text after the last '@'. Stepping back over it and the terminator
          // lets the host state read it from its first byte. At '/' in "u@h:80/" the buffer is
          // "h:80", pointer_ drops by 5, and the loop's increment lands on 'h'.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 address, so only a colon outside them starts
        // the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          auto host = parse_host_buffer();
          if (!host) return false;
          url_.host_ = std::move(host);
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority(c)) {
          --pointer_;
          // Only special schemes need a non-empty host here.
          if (special() && buffer_.empty()) return false;
          auto host = parse_host_buffer();
          if (!host) return false;
          url_.host_ = std::move(host);
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (ends_authority(c)) {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            for (char d : buffer_) {
              // Checking after each digit prevents overflow: "65536" fails on its last digit.
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return false;
            }
            // The comparison is false when the scheme has no default, so the port is then kept.
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<uint16_t>(port);
            }
            buffer_.clear();
          }
          reconsume(State::path_start);
        } else {
          return false;
        }
        break;

      case State::file:
        url_.scheme_ = "file";
        // A file URL starts with an empty host, which the base's host or file_host may replace.
        url_.host_ = "";
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          continue_from_base_path(c);
        } else {
          reconsume(State::path);
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0])) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          reconsume(State::path);
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/" names a drive, not a host; the buffer becomes the first segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host_ = "";
            state_ = State::path_start;
          } else {
            auto host = parse_host_buffer();
            if (!host) return false;
            // "localhost" as a file host is treated as no host.
            if (*host == "localhost") host = "";
            url_.host_ = std::move(host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --pointer_;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!slash) url_.segments_.emplace_back();
          } else {
            // Only the first segment of a file URL is normalized: "C|" becomes "C:".
            if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.segments_.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // Opaque paths encode only controls and non-ASCII bytes; spaces and other ASCII stay as
          // written.
          append_percent_encoded(*url_.opaque_path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          append_percent_encoded(*url_.query_, static_cast<unsigned char>(c),
                                 special() ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    return true;
  }

  // The input goes on from the base's path and query: with a query, a fragment, or a path relative
  // to the base's (a drive letter on its own replaces a file path).
  void continue_from_base_path(int c) {
    // When the input ends here, the base's segments and query are kept, so an empty input gives
    // the base without its fragment. A '?' replaces the query, and a '#' keeps it.
    url_.segments_ = base_->segments_;
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      if (url_.scheme_ == "file" && starts_with_windows_drive_letter(from_pointer())) {
        url_.segments_.clear();
      } else {
        shorten_path();
      }
      reconsume(State::path);
    }
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  const std::string input_;
  const Url* const base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  // Signed because a restart sets it to -1.
  std::ptrdiff_t pointer_ = 0;
  // at_sign_seen_ and password_token_seen_ are only ever set, never reset, within one parse.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Each segment is preceded by '/', so segments "a" and "" give "/a/", and no segments give an
// empty path.
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // Credentials appear only when one of them is non-empty; an empty username with a password
    // gives ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without it "//" at the start of the path would read back as an authority.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) { return UrlParser(input, base).run(); }

}  // namespace ruri
