/*
 * Turns libdbusmenu-glib menu items into tray menus whose choices reach one handler per menu,
 * keyed by the chosen item's id. Each DbusMenuItem owns a DbusmenuMenuitem and passes its
 * item-activated signal to its chosen_ callback. DbusMenu appends items under its root and sets
 * each item's callback to call its own handler_. create_platform_menu builds a menu from platform
 * items and rejects any item not made by create_platform_menu_item. The menu shares ownership of
 * its items and clears their callbacks before it goes, because those callbacks capture the menu's
 * this pointer.
 */
#include "shell/linux/dbus_menu.h"

#include <libdbusmenu-glib/menuitem.h>

namespace ruri::shell::linux_gtk {

DbusMenuItem::DbusMenuItem(std::string id, const std::string& text, bool enabled)
    : id_(std::move(id)), item_(dbusmenu_menuitem_new()) {
  dbusmenu_menuitem_property_set(item_, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
  dbusmenu_menuitem_property_set_bool(item_, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  dbusmenu_menuitem_property_set_bool(item_, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
  // The signal gets this as user data, so the connection must not outlive this object; the
  // destructor disconnects it.
  activated_handler_ = g_signal_connect(item_, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                        G_CALLBACK(&DbusMenuItem::activated), this);
}

DbusMenuItem::~DbusMenuItem() {
  // Disconnected before the unref: if anything else still holds a reference to the underlying
  // item, a later activation cannot reach this destroyed object.
  g_signal_handler_disconnect(item_, activated_handler_);
  g_object_unref(item_);
}

Status DbusMenuItem::set_text(const std::string& text) {
  if (!dbusmenu_menuitem_property_set(item_, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str())) {
    return make_error("the menu item's text could not be set");
  }
  return {};
}

// The timestamp is unused. Nothing happens until a menu has set chosen_, or after the menu has
// cleared it.
void DbusMenuItem::activated(DbusmenuMenuitem*, unsigned, void* self) {
  auto* item = static_cast<DbusMenuItem*>(self);
  if (item->chosen_) item->chosen_(item->id_);
}

DbusMenu::DbusMenu() : root_(dbusmenu_menuitem_new()) {}

DbusMenu::~DbusMenu() {
  for (auto& item : items_) {
    // Cleared first: the callback captures this menu, and an item shared elsewhere outlives it, so
    // a later activation would otherwise call into a freed menu.
    item->on_chosen(nullptr);
    dbusmenu_menuitem_child_delete(root_, item->item());
  }
  g_object_unref(root_);
}

Status DbusMenu::add(std::shared_ptr<DbusMenuItem> item) {
  // An item belongs to at most one menu. A second add would also overwrite the first menu's
  // chosen_ callback.
  if (dbusmenu_menuitem_get_parent(item->item()) != nullptr) {
    return make_error("a menu item can belong to one menu only");
  }
  if (!dbusmenu_menuitem_child_append(root_, item->item())) return make_error("the menu item could not be added");
  // Capturing this holds only while the destructor keeps clearing the callbacks.
  item->on_chosen([this](const std::string& id) {
    if (handler_) handler_(id);
  });
  items_.push_back(std::move(item));
  return {};
}

void DbusMenu::set_choice_handler(std::function<void(const std::string& id)> handler) { handler_ = std::move(handler); }

}  // namespace ruri::shell::linux_gtk

namespace ruri::shell {

Result<std::shared_ptr<PlatformMenuItem>> create_platform_menu_item(const std::string& id, const std::string& text,
                                                                    bool enabled) {
  return std::shared_ptr<PlatformMenuItem>(std::make_shared<linux_gtk::DbusMenuItem>(id, text, enabled));
}

Result<std::shared_ptr<PlatformMenu>> create_platform_menu(const std::vector<std::shared_ptr<PlatformMenuItem>>& items) {
  auto menu = std::make_shared<linux_gtk::DbusMenu>();
  for (const auto& item : items) {
    // If the cast fails, the whole menu fails. Items already added are released with the menu,
    // whose destructor clears and detaches them.
    auto dbus_item = std::dynamic_pointer_cast<linux_gtk::DbusMenuItem>(item);
    if (!dbus_item) return make_error("the menu item was not made for this desktop");
    Status added = menu->add(std::move(dbus_item));
    if (!added) return make_error(added.error());
  }
  return std::shared_ptr<PlatformMenu>(std::move(menu));
}

}  // namespace ruri::shell
