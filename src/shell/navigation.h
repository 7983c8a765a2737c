#pragma once
// Where a window's page may go: only to pages the shell serves itself; web and
// mail links leave for the system's handlers instead.

#include <string_view>

namespace ruri::shell {

// A page the shell served itself: the scheme and host of the shell's page address.
bool is_local_page_url(std::string_view url);

// An address a followed link may hand to the URL opener: http, https, mailto, tel.
bool leaves_for_the_browser(std::string_view url);

}  // namespace ruri::shell
