#pragma once
// The page's command bridge on the native side: each bridge message is checked
// and routed to the program's handler, a plug-in service or the shell itself.

#include <functional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace ruri::shell {

class App;

void route_page_message(App& app, const CommandHandler& handler, const std::string& window_label,
                        const std::string& page_url, const std::string& message,
                        std::function<void(bool resolved, const std::string& json_or_error)> reply);

// The script injected into every page at document start.
std::string shell_bridge_script();

// The script that delivers one event to a page's listeners.
std::string page_event_script(std::string_view event, const std::string& payload_json);

}  // namespace ruri::shell
