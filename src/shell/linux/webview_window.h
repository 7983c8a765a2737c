#pragma once
// One GtkWindow holding a WebKitWebView that shows the embedded page.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/platform.h"

namespace ruri::shell::linux_gtk {

// The web context every window shares: the page's scheme, persistent web storage.
Result<WebKitWebContext*> prepare_web_context(const config::AppContext& context);

Result<std::shared_ptr<PlatformWindow>> create_webview_window(WebKitWebContext* web_context,
                                                              const config::WindowSettings& settings,
                                                              PageHost& host);

}  // namespace ruri::shell::linux_gtk
