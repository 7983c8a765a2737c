/*
 * Builds the tray icon and its two-item menu, and routes their events. Releasing the left button
 * on the icon, or choosing "open", shows the main window; "quit" goes through quit_app. Both menu
 * items are kept in a registered TrayLabels, so the page's set_tray_labels command can rename them
 * after the tray exists.
 */
#include "app/tray.h"

#include "app/commands.h"
#include "common/fatal.h"
#include "config/app_context.h"
#include "state/main_window.h"

namespace ruri::app {

void handle_tray_icon_event(shell::TrayIcon& icon, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEventKind::Click && event.button == shell::MouseButton::Left &&
      event.button_state == shell::MouseButtonState::Up) {
    state::show_main_window(icon.app());
  }
}

void handle_tray_menu_event(shell::AppHandle app, const shell::MenuEvent& event) {
  if (event.id == "open") {
    state::show_main_window(app);
  } else if (event.id == "quit") {
    quit_app(app);
  }
}

void set_tray_labels(TrayLabels& labels, const std::string& open, const std::string& quit) {
  // A failed set_text is ignored, so one label failing does not stop the other.
  if (labels.open) (void)labels.open->set_text(open);
  if (labels.quit) (void)labels.quit->set_text(quit);
}

Status build_tray(shell::AppHandle app) {
  // These ids are the ones handle_tray_menu_event matches.
  auto open = shell::MenuItem::create(app, "open", "Open Rorav Ruri", true);
  if (!open) return make_error(open.error());
  auto quit = shell::MenuItem::create(app, "quit", "Quit", true);
  if (!quit) return make_error(quit.error());
  auto menu = shell::Menu::create(app, {open.value(), quit.value()});
  if (!menu) return make_error(menu.error());

  // Registered before the icon is built, so page commands can find the labels even when building
  // the icon fails.
  app.manage(std::make_shared<TrayLabels>(TrayLabels{open.value(), quit.value()}));

  const auto& icon = app.context().default_window_icon;
  if (!icon) fatal("the program has no default window icon to show in the tray");
  auto tray = shell::TrayIconBuilder()
                  .icon(*icon)
                  .tooltip("Rorav Ruri")
                  .menu(menu.value())
                  .show_menu_on_left_click(false)
                  .on_menu_event(handle_tray_menu_event)
                  .on_tray_icon_event(handle_tray_icon_event)
                  .build(app);
  // The built tray is not stored here; only its error is used.
  if (!tray) return make_error(tray.error());
  return {};
}

}  // namespace ruri::app
