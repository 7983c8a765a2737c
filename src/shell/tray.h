#pragma once
// The tray icon and its menu. Items, menus and icons are built on the main
// thread, and their handlers are called there; an item's text can be changed
// from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/rgba_image.h"
#include "shell/app_handle.h"

namespace ruri::shell {

class App;
class PlatformMenuItem;
class PlatformMenu;
class PlatformTrayIcon;

// One entry of a tray menu; it has no keyboard accelerator.
class MenuItem {
 public:
  // Main thread only.
  static Result<std::shared_ptr<MenuItem>> create(const AppHandle& app, std::string id, std::string text,
                                                  bool enabled);

  MenuItem(std::weak_ptr<App> app, std::string id, std::string text, bool enabled,
           std::shared_ptr<PlatformMenuItem> platform);

  const std::string& id() const { return id_; }
  bool enabled() const { return enabled_; }
  // The text last set.
  std::string text() const;
  // Changes the text the tray host shows. Carried out at once on the main thread;
  // from any other thread it is queued to the main thread, in order, and fails
  // only when it cannot be queued.
  Status set_text(std::string text);

  const std::shared_ptr<PlatformMenuItem>& platform() const { return platform_; }

 private:
  std::weak_ptr<App> app_;
  std::string id_;
  bool enabled_;
  std::shared_ptr<PlatformMenuItem> platform_;
  mutable std::mutex mutex_;
  std::string text_;
};

// The items of a tray menu, in order. An item belongs to one menu at most.
class Menu {
 public:
  // Main thread only.
  static Result<std::shared_ptr<Menu>> create(const AppHandle& app, std::vector<std::shared_ptr<MenuItem>> items);

  Menu(std::vector<std::shared_ptr<MenuItem>> items, std::shared_ptr<PlatformMenu> platform)
      : items_(std::move(items)), platform_(std::move(platform)) {}

  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  const std::shared_ptr<PlatformMenu>& platform() const { return platform_; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::shared_ptr<PlatformMenu> platform_;
};

// A menu item was chosen.
struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  // For Click and DoubleClick.
  MouseButton button = MouseButton::Left;
  // For Click.
  MouseButtonState button_state = MouseButtonState::Up;
};

class TrayIcon;
using MenuEventHandler = std::function<void(AppHandle app, const MenuEvent& event)>;
using TrayIconEventHandler = std::function<void(TrayIcon& icon, const TrayIconEvent& event)>;

class TrayIcon {
 public:
  TrayIcon(std::weak_ptr<App> app, std::shared_ptr<Menu> menu, MenuEventHandler on_menu_event,
           TrayIconEventHandler on_icon_event);
  ~TrayIcon();

  // The shell the icon belongs to; only valid while that shell runs.
  AppHandle app() const;
  const std::shared_ptr<Menu>& menu() const { return menu_; }

  // What the platform reports; main thread.
  void report_icon_event(const TrayIconEvent& event);
  void report_menu_event(const MenuEvent& event);
  void attach(std::unique_ptr<PlatformTrayIcon> platform);

 private:
  std::weak_ptr<App> app_;
  std::shared_ptr<Menu> menu_;
  MenuEventHandler on_menu_event_;
  TrayIconEventHandler on_icon_event_;
  std::unique_ptr<PlatformTrayIcon> platform_;
};

class TrayIconBuilder {
 public:
  TrayIconBuilder& icon(config::RgbaImage image);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& menu(std::shared_ptr<Menu> menu);
  TrayIconBuilder& show_menu_on_left_click(bool show);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);

  // Shows the icon. The shell keeps it for the life of the process; the result
  // is a handle that the caller may drop. Main thread only; fails when the
  // desktop's tray cannot be reached.
  Result<std::shared_ptr<TrayIcon>> build(const AppHandle& app);

 private:
  std::optional<config::RgbaImage> icon_;
  std::string tooltip_;
  std::shared_ptr<Menu> menu_;
  bool show_menu_on_left_click_ = true;
  MenuEventHandler on_menu_event_;
  TrayIconEventHandler on_icon_event_;
};

}  // namespace ruri::shell
