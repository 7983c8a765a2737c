#pragma once
// One GtkWindow holding a WebKitWebView that shows the embedded page.

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/platform.h"

namespace ruri::shell::linux_gtk {

// The web context every window shares: the page's scheme, persistent web storage.
Result<WebKitWebContext*> prepare_web_context(const config::AppContext& context);

// `icons`: the window's icon in the sizes at hand, for the window manager to pick from.
Result<std::shared_ptr<PlatformWindow>> create_webview_window(WebKitWebContext* web_context,
                                                              const config::WindowSettings& settings,
                                                              const std::vector<config::RgbaImage>& icons,
                                                              PageHost& host);

}  // namespace ruri::shell::linux_gtk
