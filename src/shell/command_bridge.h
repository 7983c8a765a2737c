#pragma once
// The page's command bridge on the native side: each bridge message is checked
// and routed to the program's handler, a plug-in service or the shell itself.

#include <functional>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/window.h"

namespace ruri::shell {

class App;

void route_page_message(App& app, const CommandHandler& handler, const std::string& window_label,
                        const std::string& page_url, const std::string& message,
                        std::function<void(bool resolved, const std::string& json_or_error)> reply);

// The script injected into every page at document start.
std::string shell_bridge_script();

// The one function body that delivers every event to a page's listeners. The
// event comes as its arguments, so no event compiles a script of its own.
std::string_view page_event_function();

// The arguments of page_event_function for one event: `event`, the name, and
// `payload`, the JSON text that the page parses (never runs). Bytes that are not
// UTF-8 are replaced by U+FFFD.
PageFunctionArguments page_event_arguments(std::string_view event, const std::string& payload_json);

}  // namespace ruri::shell
