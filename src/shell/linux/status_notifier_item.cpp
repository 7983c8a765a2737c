// The tray icon as a StatusNotifierItem of our own on the session bus. The
// tray host draws the menu itself from the DbusmenuServer named by `Menu`.

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "shell/linux/dbus_menu.h"
#include "shell/linux/session_bus.h"
#include "shell/tray_platform.h"

namespace ruri::shell::linux_gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The first menu check is retried after 10 ms, and each failed check doubles the wait up to 1000
// ms: 10, 20, 40, 80, 160, 320, 640, then 1000 from there on.
constexpr unsigned kFirstMenuRetryDelayMs = 10;
constexpr unsigned kLongestMenuRetryDelayMs = 1000;

// Parsed in start, which registers interfaces[0], so this interface has to stay first. Every
// property is read-only and get_property must answer each name listed here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes ownership of `error` and frees it, so the caller must not use it afterwards; a null error
// yields `what` alone.
std::string take_error(GError* error, const std::string& what) {
  std::string message = what;
  if (error) {
    message += ": ";
    message += error->message;
    g_error_free(error);
  }
  return message;
}

// A fresh floating value on each call, because every caller hands it on to GVariant or GDBus,
// which take it over.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// One pixmap of ARGB32 pixels in network byte order, straight alpha as in the source.
Result<GVariant*> icon_pixmaps(const std::optional<config::RgbaImage>& icon) {
  // No icon is not an error: the item then shows no pixmap at all.
  if (!icon) return empty_pixmaps();
  // Computed in 64 bits: a 16x16 icon needs exactly 1024 bytes, and two 32-bit sizes cannot
  // overflow here once both are at most INT32_MAX, which the check below makes sure of before
  // pixels * 4 is used.
  uint64_t pixels = static_cast<uint64_t>(icon->width) * icon->height;
  // Width and height go out as signed 32-bit 'i' values, so anything larger is refused.
  if (icon->width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      icon->height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) || icon->rgba.size() != pixels * 4) {
    return make_error("the tray icon's image holds " + std::to_string(icon->rgba.size()) + " bytes for " +
                      std::to_string(icon->width) + "x" + std::to_string(icon->height) + " pixels");
  }
  std::vector<uint8_t> argb(icon->rgba.size());
  // Turns each RGBA quad into A, R, G, B: bytes 10 20 30 ff become ff 10 20 30. Alpha is not
  // premultiplied.
  for (size_t i = 0; i < argb.size(); i += 4) {
    argb[i] = icon->rgba[i + 3];
    argb[i + 1] = icon->rgba[i];
    argb[i + 2] = icon->rgba[i + 1];
    argb[i + 3] = icon->rgba[i + 2];
  }
  // g_variant_new_fixed_array copies the bytes, so the local vector may go when the function
  // returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<int32_t>(icon->width), static_cast<int32_t>(icon->height),
                                   bytes);
  // An array of one pixmap, still floating; start sinks it into pixmaps_.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// Call start once after construction. The destructor checks each resource before releasing it, so
// an item whose start failed halfway is still torn down correctly.
class StatusNotifierItem : public PlatformTrayIcon {
 public:
  explicit StatusNotifierItem(PlatformTraySettings settings) : settings_(std::move(settings)) {}
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  Status start();

 private:
  static void method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                          const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
  static GVariant* get_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                const char* property, GError** error, void* self);
  static void watcher_appeared(GDBusConnection* connection, const char* name, const char* owner, void* self);
  static void menu_introspected(GObject* connection, GAsyncResult* result, void* self);

  void register_with_watcher();
  void check_menu_on_bus();
  void report_click(MouseButton button);
  Status own_bus_name();

  PlatformTraySettings settings_;
  std::string bus_name_;
  // Our own reference from session_bus, dropped last in the destructor.
  GDBusConnection* connection_ = nullptr;
  // Holds the interface info that the registered object points into, so it is freed only after the
  // object is unregistered.
  GDBusNodeInfo* node_ = nullptr;
  GVariant* pixmaps_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  unsigned object_id_ = 0;
  unsigned watch_id_ = 0;
  // Set only once RequestName succeeded; it decides whether the destructor sends ReleaseName.
  bool owns_name_ = false;
  // The menu server puts its object on the bus only after a bus look-up of its
  // own, which can end after the watcher has been found: until then a host
  // told about the item would find no menu.
  bool menu_on_bus_ = false;
  // True from the first Introspect until the menu is seen, across retries too, so a watcher that
  // appears meanwhile does not start a second check.
  bool menu_check_pending_ = false;
  unsigned menu_retry_source_ = 0;
  unsigned menu_retry_delay_ms_ = kFirstMenuRetryDelayMs;
  // Cancelled in the destructor so that an Introspect still under way never calls back into a
  // freed item.
  GCancellable* cancellable_ = g_cancellable_new();
};

// Order matters: stop the name watch first so that no watcher_appeared arrives, cancel the pending
// check, remove the retry timer, send ReleaseName without waiting for it, and unregister the
// object before node_ and connection_ go.
StatusNotifierItem::~StatusNotifierItem() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (menu_retry_source_) g_source_remove(menu_retry_source_);
  if (owns_name_) {
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
  if (object_id_) g_dbus_connection_unregister_object(connection_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (pixmaps_) g_variant_unref(pixmaps_);
  if (node_) g_dbus_node_info_unref(node_);
  if (connection_) g_object_unref(connection_);
}

// The icon is checked before anything touches the bus, and the watcher is watched only after the
// object, the menu and the name exist, so that a registration always names a complete item.
Status StatusNotifierItem::start() {
  auto pixmaps = icon_pixmaps(settings_.icon);
  if (!pixmaps) return make_error(pixmaps.error());
  // pixmaps_ keeps this reference until the destructor; get_property hands out extra ones.
  pixmaps_ = g_variant_ref_sink(pixmaps.value());

  GError* error = nullptr;
  connection_ = session_bus(&error);
  if (!connection_) return make_error(take_error(error, "the tray cannot reach the session bus"));

  node_ = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (!node_) return make_error(take_error(error, "the tray item's interface does not parse"));
  // No setter, since every property is read-only; static because GDBus keeps the pointer while the
  // object stays registered.
  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::method_call, &StatusNotifierItem::get_property,
                                              nullptr, {}};
  // No destroy notify is given for `this`, so the item has to unregister the object before it
  // goes, which the destructor does.
  object_id_ = g_dbus_connection_register_object(connection_, kItemPath, node_->interfaces[0], &vtable, this,
                                                 nullptr, &error);
  if (!object_id_) return make_error(take_error(error, "the tray item cannot be put on the session bus"));

  if (settings_.menu) {
    // Only a menu built as a DbusMenu can be served here.
    auto* menu = dynamic_cast<DbusMenu*>(settings_.menu.get());
    if (!menu) return make_error("the tray menu was not made for this desktop");
    menu_server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server_, menu->root());
  }

  Status named = own_bus_name();
  if (!named) return named;

  // Called once the watcher is there, and again for each new owner of its name.
  watch_id_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &StatusNotifierItem::watcher_appeared, nullptr, this, nullptr);
  return {};
}

Status StatusNotifierItem::own_bus_name() {
  // For example, pid 4242 and sequence 1 give org.kde.StatusNotifierItem-4242-1; the sequence
  // keeps several icons of one process apart.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(settings_.sequence);
  // D-Bus values: flag 4 means do not queue; reply 1 means primary owner and reply 4 already the
  // owner. The same number has a different meaning as a flag and as a reply.
  constexpr uint32_t kDoNotQueue = 4;
  constexpr uint32_t kPrimaryOwner = 1;
  constexpr uint32_t kAlreadyOwner = 4;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!reply) return make_error(take_error(error, "the tray item cannot own the bus name " + bus_name_));
  uint32_t outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // With no queueing, the only other reply is that someone else holds the name.
  if (outcome != kPrimaryOwner && outcome != kAlreadyOwner) {
    return make_error("the bus name " + bus_name_ + " belongs to another program");
  }
  owns_name_ = true;
  return {};
}

// If the menu is not yet known to be on the bus, registration waits for menu_introspected;
// otherwise, as when a watcher restarts, the item registers at once.
void StatusNotifierItem::watcher_appeared(GDBusConnection*, const char*, const char*, void* self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (item->menu_server_ && !item->menu_on_bus_) {
    // The registration follows once the menu answers.
    if (!item->menu_check_pending_) item->check_menu_on_bus();
    return;
  }
  item->register_with_watcher();
}

void StatusNotifierItem::register_with_watcher() {
  // A refusal leaves the icon unseen until the next watcher; nothing to report it to.
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// Asks our own menu object on the bus for its interfaces.
void StatusNotifierItem::check_menu_on_bus() {
  menu_check_pending_ = true;
  // Sent to our own unique name, so the reply shows what this process itself exports at kMenuPath.
  g_dbus_connection_call(connection_, g_dbus_connection_get_unique_name(connection_), kMenuPath,
                         "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &StatusNotifierItem::menu_introspected, this);
}

void StatusNotifierItem::menu_introspected(GObject* connection, GAsyncResult* result, void* self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
  // Any failure other than cancellation counts as the menu not being there yet, and it is retried
  // below.
  if (!reply) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    // Cancellation comes only from the destructor, so `self` must not be touched; that is also why
    // the connection comes from the argument and not from the item.
    if (cancelled) return;  // the item is gone
  }
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (reply) {
    const char* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    // A substring test: the introspection XML names the dbusmenu interface only once the server
    // has exported its object.
    item->menu_on_bus_ = std::strstr(xml, kMenuInterface) != nullptr;
    g_variant_unref(reply);
  }
  if (item->menu_on_bus_) {
    item->menu_check_pending_ = false;
    item->register_with_watcher();
    return;
  }
  // The id is kept so the destructor can remove a timer that has not yet fired;
  // menu_check_pending_ stays true while it waits.
  item->menu_retry_source_ = g_timeout_add(
      item->menu_retry_delay_ms_,
      [](void* self) -> gboolean {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->menu_retry_source_ = 0;
        item->check_menu_on_bus();
        return G_SOURCE_REMOVE;
      },
      item);
  // The doubled delay only applies to the next retry; once the menu is found no further checks
  // run.
  item->menu_retry_delay_ms_ = std::min(item->menu_retry_delay_ms_ * 2, kLongestMenuRetryDelayMs);
}

// The host sends only a single activation, so it is reported as a press followed by a release, for
// listeners that act on either.
void StatusNotifierItem::report_click(MouseButton button) {
  if (!settings_.on_icon_event) return;
  settings_.on_icon_event(TrayIconEvent{TrayIconEventKind::Click, button, MouseButtonState::Down});
  settings_.on_icon_event(TrayIconEvent{TrayIconEventKind::Click, button, MouseButtonState::Up});
}

void StatusNotifierItem::method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant*, GDBusMethodInvocation* invocation, void* self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  std::string name = method;
  // Answer first: the handlers may take a while, and the host waits for the reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    item->report_click(MouseButton::Left);
  } else if (name == "SecondaryActivate") {
    // Middle-button clicks arrive as SecondaryActivate.
    item->report_click(MouseButton::Middle);
  } else if (name == "ContextMenu") {
    item->report_click(MouseButton::Right);
  }
}

GVariant* StatusNotifierItem::get_property(GDBusConnection*, const char*, const char*, const char*,
                                           const char* property, GError** error, void* self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const PlatformTraySettings& settings = item->settings_;
  std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(settings.identifier.c_str());
  if (name == "Title") return g_variant_new_string(settings.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // GDBus takes over the returned value, so it gets an extra reference and pixmaps_ keeps its own.
  if (name == "IconPixmap") return g_variant_ref(item->pixmaps_);
  // Names are left empty so that hosts draw IconPixmap.
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  // No tooltip icon; the settings' tooltip is the title, and the description is empty.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), settings.tooltip.c_str(), "");
  // When true, the host opens the menu on a left click instead of calling Activate.
  if (name == "ItemIsMenu") return g_variant_new_boolean(settings.show_menu_on_left_click);
  // With no menu server, the path NO_DBUSMENU tells the host there is no menu.
  if (name == "Menu") return g_variant_new_object_path(item->menu_server_ ? kMenuPath : kNoMenuPath);
  // Reached by any name not handled above.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace

}  // namespace ruri::shell::linux_gtk

namespace ruri::shell {

Result<std::unique_ptr<PlatformTrayIcon>> create_platform_tray_icon(PlatformTraySettings settings) {
  auto item = std::make_unique<linux_gtk::StatusNotifierItem>(std::move(settings));
  // On failure the item is destroyed here, and its destructor releases whatever start had already
  // set up.
  Status started = item->start();
  if (!started) return make_error(started.error());
  return std::unique_ptr<PlatformTrayIcon>(std::move(item));
}

}  // namespace ruri::shell
