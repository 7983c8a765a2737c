/*
 * Declares the Linux tray-menu types: an item that wraps one DbusmenuMenuitem, and a menu that
 * holds items under a root item whose tree is served to the tray host. Both types own a GObject
 * reference and hand their this pointer to callbacks, so copying is deleted.
 */
#pragma once
// Tray menus as libdbusmenu-glib item trees, served to the tray host by a DbusmenuServer.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray_platform.h"

// A forward declaration, so that includers do not need the libdbusmenu headers.
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace ruri::shell::linux_gtk {

class DbusMenuItem : public PlatformMenuItem {
 public:
  DbusMenuItem(std::string id, const std::string& text, bool enabled);
  ~DbusMenuItem() override;
  DbusMenuItem(const DbusMenuItem&) = delete;
  DbusMenuItem& operator=(const DbusMenuItem&) = delete;

  Status set_text(const std::string& text) override;

  DbusmenuMenuitem* item() const { return item_; }
  // Set by the menu that holds the item.
  void on_chosen(std::function<void(const std::string& id)> handler) { chosen_ = std::move(handler); }

 private:
  // A GObject signal callback. self is the DbusMenuItem registered in the constructor.
  static void activated(DbusmenuMenuitem* item, unsigned timestamp, void* self);

  std::string id_;
  DbusmenuMenuitem* item_;
  // The id from g_signal_connect, which the destructor uses to disconnect.
  unsigned long activated_handler_ = 0;
  std::function<void(const std::string& id)> chosen_;
};

class DbusMenu : public PlatformMenu {
 public:
  DbusMenu();
  ~DbusMenu() override;
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  Status add(std::shared_ptr<DbusMenuItem> item);
  void set_choice_handler(std::function<void(const std::string& id)> handler) override;

  // Ownership of the root stays with the menu; callers only borrow it to serve the tree.
  DbusmenuMenuitem* root() const { return root_; }

 private:
  DbusmenuMenuitem* root_;
  // Shared ownership keeps every item alive at least as long as the menu.
  std::vector<std::shared_ptr<DbusMenuItem>> items_;
  std::function<void(const std::string& id)> handler_;
};

}  // namespace ruri::shell::linux_gtk
