/*
 * Receives links from two routes, the shell's new-URL event and a second start of the program. It
 * either forwards them to the core sidecar or passes them to the deep-link plugin, and then shows
 * the window.
 */
#include "app/links.h"

#include <nlohmann/json.hpp>

#include "common/url.h"
#include "shell/deep_link.h"
#include "sidecar/sidecar_handle.h"
#include "state/main_window.h"

namespace ruri::app {

void handle_opened_links(const shell::AppHandle& app, const std::string& payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  // Every element is checked before anything is sent, so a payload with one bad element sends no
  // links at all.
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const nlohmann::json& element : payload) {
    if (!element.is_string()) return;
    auto url = parse_url(element.get_ref<const std::string&>());
    if (!url) return;
    // The parsed URL's href is sent, not the element's raw text.
    links.push_back(url->href());
  }
  auto handle = app.state<sidecar::SidecarHandle>();
  sidecar::with_sidecar(*handle, [&](shell::Child& child) {
    for (const std::string& link : links) sidecar::notify_sidecar(child, sidecar::DeepRuri{link});
  });
}

void handle_second_instance(shell::AppHandle app, std::vector<std::string> arguments, std::string working_directory) {
  (void)working_directory;
  // Without a deep-link plugin the arguments are dropped, but the window is still shown.
  if (auto* links = app.try_plugin<shell::DeepLinkPlugin>()) links->handle_cli_arguments(app, arguments);
  state::show_main_window(app);
}

}  // namespace ruri::app
