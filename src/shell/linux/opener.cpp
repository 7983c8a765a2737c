/*
 * Opens an address with the desktop's default handler through GIO, returning GLib's message or a
 * fixed text when none is given.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <string>

namespace ruri::shell {

Status OpenerPlugin::open_url(std::string_view url) const {
  std::string address(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "the address could not be opened";
    if (error) g_error_free(error);
    return make_error(message);
  }
  return {};
}

}  // namespace ruri::shell
