/*
 * Builds tray menu items, menus and tray icons on the main thread, pairing each portable object
 * with a platform object from the create_platform_* functions. MenuItem keeps its own copy of the
 * text under a mutex and forwards each change to its platform item, either directly on the main
 * thread or by posting to the main loop. TrayIconBuilder gathers settings, creates the TrayIcon,
 * keeps it in the TrayIconStore managed as app state, and wires the platform's icon and
 * menu-choice callbacks back to the icon's report_* methods. Those methods call the user handlers
 * only while the App still exists.
 */
#include "shell/tray.h"

#include "config/app_context.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "shell/tray_platform.h"

namespace ruri::shell {

namespace {

// The tray icons the shell keeps for the life of the process.
struct TrayIconStore {
  // Guards icons and also serialises whole builds, so reading the count for a sequence number and
  // appending the icon happen under one lock.
  std::mutex mutex;
  // Strong references keep each built icon, and through it its platform icon, alive after the
  // caller drops the handle build returned.
  std::vector<std::shared_ptr<TrayIcon>> icons;
};

// Returns an empty, successful Status on the main thread; elsewhere it returns an error such as "a
// menu item can only be built on the main thread".
Status require_main_thread(const AppHandle& app, const char* what) {
  if (app.main_thread().is_main_thread()) return {};
  return make_error(std::string(what) + " can only be built on the main thread");
}

}  // namespace

// The thread is checked before the platform item is created, so a call from another thread creates
// nothing. The item links to the App only weakly.
Result<std::shared_ptr<MenuItem>> MenuItem::create(const AppHandle& app, std::string id, std::string text,
                                                   bool enabled) {
  Status on_main = require_main_thread(app, "a menu item");
  if (!on_main) return make_error(on_main.error());
  auto platform = create_platform_menu_item(id, text, enabled);
  if (!platform) return make_error(platform.error());
  return std::make_shared<MenuItem>(app.app().weak_from_this(), std::move(id), std::move(text), enabled,
                                    std::move(platform.value()));
}

MenuItem::MenuItem(std::weak_ptr<App> app, std::string id, std::string text, bool enabled,
                   std::shared_ptr<PlatformMenuItem> platform)
    : app_(std::move(app)), id_(std::move(id)), enabled_(enabled), platform_(std::move(platform)),
      text_(std::move(text)) {}

// Returns a copy under the lock, because set_text may replace text_ from another thread at the
// same time.
std::string MenuItem::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

Status MenuItem::set_text(std::string text) {
  std::shared_ptr<App> app = app_.lock();
  // Fails before text_ changes, so after this error text() still returns the old text.
  if (!app) return make_error("the shell has ended");
  // Held while queueing, so that the texts reach the host in the order they were set.
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied rather than moved, because the argument is still needed for the platform call or the
  // posted task.
  text_ = text;
  MainThread& main_thread = app->platform();
  // Only here does the platform's own status reach the caller. The posted task below discards it,
  // so from another thread the result reports only whether the change was queued.
  if (main_thread.is_main_thread()) return platform_->set_text(text);
  // The task holds platform_ by shared_ptr, so the platform item outlives this MenuItem until the
  // task has run.
  bool queued = main_thread.post([platform = platform_, text = std::move(text)] { (void)platform->set_text(text); });
  if (!queued) return make_error("the event loop has ended");
  return {};
}

// A null entry fails the whole menu before any platform menu is created. Items keep their order in
// both the portable and the platform list.
Result<std::shared_ptr<Menu>> Menu::create(const AppHandle& app, std::vector<std::shared_ptr<MenuItem>> items) {
  Status on_main = require_main_thread(app, "a menu");
  if (!on_main) return make_error(on_main.error());
  std::vector<std::shared_ptr<PlatformMenuItem>> platform_items;
  for (const auto& item : items) {
    if (!item) return make_error("a menu cannot hold an empty item");
    platform_items.push_back(item->platform());
  }
  auto platform = create_platform_menu(platform_items);
  if (!platform) return make_error(platform.error());
  return std::make_shared<Menu>(std::move(items), std::move(platform.value()));
}

// platform_ stays null until attach; build attaches it only after the platform icon was created.
TrayIcon::TrayIcon(std::weak_ptr<App> app, std::shared_ptr<Menu> menu, MenuEventHandler on_menu_event,
                   TrayIconEventHandler on_icon_event)
    : app_(std::move(app)),
      menu_(std::move(menu)),
      on_menu_event_(std::move(on_menu_event)),
      on_icon_event_(std::move(on_icon_event)) {}

// A menu that outlives its icon sends its choices nowhere: its handler holds the icon weakly.
TrayIcon::~TrayIcon() = default;

// After the App has ended, the handle holds a null App.
AppHandle TrayIcon::app() const { return AppHandle(app_.lock()); }

void TrayIcon::report_icon_event(const TrayIconEvent& event) {
  // Icon handlers get the icon itself rather than an AppHandle, and are skipped once the App has
  // expired.
  if (on_icon_event_ && !app_.expired()) on_icon_event_(*this, event);
}

void TrayIcon::report_menu_event(const MenuEvent& event) {
  std::shared_ptr<App> app = app_.lock();
  // The locked App pointer keeps the App alive for as long as the handler runs.
  if (on_menu_event_ && app) on_menu_event_(AppHandle(app), event);
}

// Replacing platform_ destroys any earlier platform icon, which removes it from the desktop.
void TrayIcon::attach(std::unique_ptr<PlatformTrayIcon> platform) { platform_ = std::move(platform); }

TrayIconBuilder& TrayIconBuilder::icon(config::RgbaImage image) {
  icon_ = std::move(image);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu(std::shared_ptr<Menu> menu) {
  menu_ = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool show) {
  show_menu_on_left_click_ = show;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  on_menu_event_ = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(TrayIconEventHandler handler) {
  on_icon_event_ = std::move(handler);
  return *this;
}

Result<std::shared_ptr<TrayIcon>> TrayIconBuilder::build(const AppHandle& app) {
  Status on_main = require_main_thread(app, "a tray icon");
  if (!on_main) return make_error(on_main.error());
  // A fresh store is offered on each build; the store read back through app.state is the one used
  // for counting and keeping icons.
  app.manage(std::make_shared<TrayIconStore>());
  auto store = app.state<TrayIconStore>();
  std::lock_guard<std::mutex> lock(store->mutex);

  // The two handlers are moved out, so a second build from the same builder gets empty handlers.
  // menu_ is copied and stays set.
  auto icon = std::make_shared<TrayIcon>(app.app().weak_from_this(), menu_, std::move(on_menu_event_),
                                         std::move(on_icon_event_));
  std::weak_ptr<TrayIcon> weak_icon = icon;
  PlatformTraySettings settings;
  // Numbers icons from 1: with two icons already kept, this one gets 3.
  settings.sequence = static_cast<uint32_t>(store->icons.size() + 1);
  settings.identifier = app.context().identifier;
  settings.title = app.context().product_name;
  settings.icon = std::move(icon_);
  settings.tooltip = std::move(tooltip_);
  settings.show_menu_on_left_click = show_menu_on_left_click_;
  if (menu_) settings.menu = menu_->platform();
  TrayIcon* reporter = icon.get();
  // Captures a raw pointer; the platform icon that receives this callback is owned by this
  // TrayIcon once attached.
  settings.on_icon_event = [reporter](const TrayIconEvent& event) { reporter->report_icon_event(event); };

  auto platform = create_platform_tray_icon(std::move(settings));
  // On failure nothing is kept, the new TrayIcon is destroyed, and the menu's choice handler is
  // left unchanged.
  if (!platform) return make_error(platform.error());
  icon->attach(std::move(platform.value()));
  if (menu_) {
    // Setting a handler replaces the one from any earlier build with this menu, so choices reach
    // only the newest icon built with it.
    menu_->platform()->set_choice_handler([weak_icon](const std::string& id) {
      if (auto chosen = weak_icon.lock()) chosen->report_menu_event(MenuEvent{id});
    });
  }
  // Kept only after every step has succeeded.
  store->icons.push_back(icon);
  return icon;
}

}  // namespace ruri::shell
