#include "shell/command_bridge.h"

#include "shell/app.h"

namespace ruri::shell {

void route_page_message(App& app, const CommandHandler& handler, const std::string& window_label,
                        const std::string& page_url, const std::string& message,
                        std::function<void(bool, const std::string&)> reply) {
  (void)page_url;
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    reply(false, "invalid bridge message");
    return;
  }
  std::string command = parsed["cmd"].get<std::string>();
  nlohmann::json args = parsed.value("args", nlohmann::json::object());
  if (!args.is_object()) args = nlohmann::json::object();
  if (command.rfind("plugin:", 0) == 0) {
    reply(false, "Command " + command + " not allowed by ACL");
    return;
  }
  CommandRequest request(command, std::move(args), app.handle(), window_label, std::move(reply));
  if (!handler || !handler(request)) {
    if (!request.answered()) request.reject("Command " + command + " not found");
  }
}

std::string shell_bridge_script() { return ""; }

std::string page_event_script(std::string_view event, const std::string& payload_json) {
  nlohmann::json name = std::string(event);
  return "window.__RURI__&&window.__RURI__.__deliver(" + name.dump() + "," + payload_json + ");";
}

void CommandRequest::resolve(const nlohmann::ordered_json& value) {
  if (answered_) return;
  answered_ = true;
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    responder_(false, e.what());
    return;
  }
  responder_(true, text);
}

void CommandRequest::reject(const std::string& error) {
  if (answered_) return;
  answered_ = true;
  responder_(false, error);
}

}  // namespace ruri::shell
