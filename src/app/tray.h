#pragma once
// The program's tray icon and its two-item menu.

#include <memory>
#include <string>

#include "common/result.h"
#include "shell/app_handle.h"
#include "shell/tray.h"

namespace ruri::app {

// The tray menu's items, kept so that the page can change their texts.
struct TrayLabels {
  std::shared_ptr<shell::MenuItem> open;
  std::shared_ptr<shell::MenuItem> quit;
};

// A release of the left button shows the dashboard window; every other event is ignored.
void handle_tray_icon_event(shell::TrayIcon& icon, const shell::TrayIconEvent& event);

// "open" shows the dashboard window, "quit" ends the program; other ids do nothing.
void handle_tray_menu_event(shell::AppHandle app, const shell::MenuEvent& event);

// Sets both texts as given, the second even when the first fails.
void set_tray_labels(TrayLabels& labels, const std::string& open, const std::string& quit);

// Builds the menu, registers TrayLabels and shows the tray icon. Returns the
// error when the menu or the icon cannot be built; a missing default window
// icon is fatal. Main thread.
Status build_tray(shell::AppHandle app);

}  // namespace ruri::app
