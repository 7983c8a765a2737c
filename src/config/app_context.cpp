/*
 * Fills an AppContext with the compiled-in settings in one pass: one hidden, centred, fixed-size
 * main window, the page's content security policy, bundle files, plugin settings as ordered JSON,
 * the asset store over the given table, the window icons, package data and the permission table
 * from build_permission_table.
 */
#include "config/app_context.h"

#include "config/icon_resource.h"
#include "config/settings.h"

namespace ruri::config {
namespace {

WindowSettings main_window_settings() {
  WindowSettings window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Rorav Ruri";
  window.width = 420;
  window.height = 640;
  window.center = true;
  window.visible = false;
  window.resizable = false;
  window.maximizable = false;
  return window;
}

std::string security_policy() {
  // connect-src takes kPageConnectSources, so the policy ends in "connect-src ipc:".
  return std::string("default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self' data:; connect-src ") +
         kPageConnectSources;
}

}  // namespace

AppContext build_app_context(AssetTable assets) {
  AppContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kVersionText);
  context.identifier = std::string(kApplicationIdentifier);
  context.windows.push_back(main_window_settings());
  context.security_policy = security_policy();
  context.shell_bridge = true;
  context.frontend_folder = "../ui";
  context.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  // The same path is the only sidecar name that the shell execute scope allows in
  // build_permission_table.
  context.bundle.external_executables = {"binaries/vedod-ezar-ezuv"};

  // ordered_json keeps keys in insertion order, so the serialized plugin settings list them as
  // written here.
  nlohmann::ordered_json deep_link;
  deep_link["desktop"]["schemes"] = nlohmann::ordered_json::array({std::string(kLinkScheme)});
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(kUpdateEndpoint)});
  updater["pubkey"] = std::string(kUpdaterPublicKey);
  updater["windows"]["installMode"] = "quiet";
  context.plugin_settings["deep-link"] = std::move(deep_link);
  context.plugin_settings["updater"] = std::move(updater);

  context.assets = std::make_unique<AssetStore>(assets);

  // A system size of 0 or less falls back to 32, which gives a 32 x 32 default icon. icon_images
  // decodes each entry of the same ICO data at its own size.
  uint32_t size = icon_size_or_default(system_standard_icon_size());
  context.default_window_icon = load_icon_resource(embedded_icon_data(), size, size);
  context.icon_images = load_icon_images(embedded_icon_data());

  context.package.name = std::string(kProductName);
  context.package.version = *SemVer::parse(kVersionText);
  context.package.authors = "";
  context.package.description = std::string(kPackageDescription);
  context.package.build_name = std::string(kPackageBuildName);

  context.permissions = build_permission_table();
  return context;
}

}  // namespace ruri::config
