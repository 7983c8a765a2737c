/*
 * Reads the link schemes from the "deep-link" plug-in settings. A start carries a link only when
 * it has exactly one argument after the program path, and that argument parses as a URL with one
 * of those schemes. Such a link replaces the current links under the mutex and is emitted as a
 * one-element JSON array; get_current returns the value read under the same mutex.
 */
#include "shell/deep_link.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/url.h"
#include "config/app_context.h"

namespace ruri::shell {
namespace {

// No "deep-link" settings, no "desktop" entry or no "schemes" list give an empty list, and
// non-string entries are skipped.
std::vector<std::string> desktop_schemes(const config::AppContext& context) {
  std::vector<std::string> schemes;
  auto settings = context.plugin_settings.find("deep-link");
  if (settings == context.plugin_settings.end()) return schemes;
  const auto& desktop = settings->value("desktop", nlohmann::ordered_json::object());
  for (const auto& scheme : desktop.value("schemes", nlohmann::ordered_json::array())) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

}  // namespace

std::optional<std::string> DeepLinkPlugin::qualifying_link(const std::vector<std::string>& arguments) const {
  if (arguments.size() != 2) return std::nullopt;
  auto url = parse_url(arguments[1]);
  if (!url) return std::nullopt;
  // The parsed scheme is compared by exact string equality against the configured list.
  if (std::find(schemes_.begin(), schemes_.end(), url->scheme()) == schemes_.end()) return std::nullopt;
  // The href of the parsed URL is kept, not the argument text as given.
  return url->href();
}

Status DeepLinkPlugin::initialize(AppHandle app) {
  schemes_ = desktop_schemes(app.context());
  handle_cli_arguments(app, app.arguments());
  return {};
}

Result<std::optional<std::vector<std::string>>> DeepLinkPlugin::get_current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void DeepLinkPlugin::handle_cli_arguments(AppHandle app, const std::vector<std::string>& arguments) {
  auto link = qualifying_link(arguments);
  if (!link) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::vector<std::string>{*link};
  }
  // The emit result is discarded; the current links are stored whether or not the announcement
  // succeeds.
  nlohmann::json payload = nlohmann::json::array({*link});
  (void)app.emit(kNewUrlEvent, payload.dump());
}

}  // namespace ruri::shell
