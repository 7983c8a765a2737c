#pragma once
// The seam between the portable tray and the desktop's tray. The platform build
// (chosen by CMake) defines the create_* functions. Everything here is used on
// the main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/rgba_image.h"
#include "shell/tray.h"

namespace ruri::shell {

class PlatformMenuItem {
 public:
  virtual ~PlatformMenuItem() = default;
  virtual Status set_text(const std::string& text) = 0;
};

class PlatformMenu {
 public:
  virtual ~PlatformMenu() = default;
  // Called with the chosen item's id; replaces the previous handler.
  virtual void set_choice_handler(std::function<void(const std::string& id)> handler) = 0;
};

// Removed from the desktop when destroyed.
class PlatformTrayIcon {
 public:
  virtual ~PlatformTrayIcon() = default;
};

struct PlatformTraySettings {
  // Tells the icons of one process apart, from 1.
  uint32_t sequence = 1;
  // The application identifier and the product name.
  std::string identifier;
  std::string title;
  std::optional<config::RgbaImage> icon;
  std::string tooltip;
  bool show_menu_on_left_click = true;
  // May be null.
  std::shared_ptr<PlatformMenu> menu;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

Result<std::shared_ptr<PlatformMenuItem>> create_platform_menu_item(const std::string& id, const std::string& text,
                                                                    bool enabled);
// Fails when an item already belongs to another menu.
Result<std::shared_ptr<PlatformMenu>> create_platform_menu(const std::vector<std::shared_ptr<PlatformMenuItem>>& items);
Result<std::unique_ptr<PlatformTrayIcon>> create_platform_tray_icon(PlatformTraySettings settings);

}  // namespace ruri::shell
