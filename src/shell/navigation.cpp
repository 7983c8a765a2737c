/*
 * Classifies addresses by case-insensitive prefix: a local page must begin with the page origin
 * and go on only with a path, query or fragment, while web, mail and phone addresses leave for the
 * browser.
 */
#include "shell/navigation.h"

#include "shell/page_address.h"

namespace ruri::shell {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must already be lower case, because only the text side is folded, and only ASCII
// letters are folded.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_local_page_url(std::string_view url) {
  if (!starts_with_ignoring_case(url, kPageOrigin)) return false;
  std::string_view rest = url.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool leaves_for_the_browser(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (starts_with_ignoring_case(url, scheme)) return true;
  }
  return false;
}

}  // namespace ruri::shell
