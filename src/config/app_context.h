#pragma once
// The compiled-in configuration, built once at start-up and read-only afterwards.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/semver.h"
#include "config/asset_store.h"
#include "config/permission_table.h"
#include "config/rgba_image.h"
#include "config/window_settings.h"

namespace ruri::config {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string build_name;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_executables;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string security_policy;
  bool shell_bridge = false;
  std::string frontend_folder;
  BundleSettings bundle;
  nlohmann::ordered_json plugin_settings = nlohmann::ordered_json::object();
  std::unique_ptr<AssetStore> assets;
  std::optional<RgbaImage> default_window_icon;
  // Every size of the same icon resource, for window managers that pick a sharp one.
  std::vector<RgbaImage> icon_images;
  PackageInfo package;
  PermissionTable permissions;
};

// The page reaches the shell's commands through the web view's own script
// message channel, which no connect-src directive governs: the shell has no
// plain-HTTP bridge address, so the policy names none and the page can connect
// to nothing but the ipc: scheme, which nothing serves.
inline constexpr const char* kPageConnectSources = "ipc:";

AppContext build_app_context(AssetTable assets);

}  // namespace ruri::config
