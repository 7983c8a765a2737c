#!/usr/bin/python3
"""A StatusNotifierWatcher and tray host of the tests' own, for a private test bus.

It owns org.kde.StatusNotifierWatcher, records RegisterStatusNotifierItem calls,
reads a registered item's properties, calls its Activate, SecondaryActivate and
ContextMenu methods, reads its com.canonical.dbusmenu layout, follows the menu's
ItemsPropertiesUpdated and LayoutUpdated signals and sends dbusmenu "clicked"
events, as a desktop's tray host would. Needs Debian's python3-gi.

As a module (everything runs on the calling thread; bus messages are handled
while a call waits, so call `host.pump()` now and then when idling long):

    from sni_host import SniHost
    with SniHost() as host:                 # the bus of DBUS_SESSION_BUS_ADDRESS
        item = host.wait_for_item()         # the latest item that registered
        item.tooltip()["title"], item.get("ItemIsMenu"), item.icon_pixmaps()
        item.activate()
        item.menu()                         # [{"id": 1, "label": "Open ...", ...}, ...]
        item.click("Quit")                  # by label, or item.click(item_id=2)
        item.wait_for_labels(["Öffnen", "Beenden"])
        pending = item.click_async(item.item_id("Quit"), item.menu_path())  # its answer arrives while pumping
        host.wait_until(lambda: pending.done); pending.error_name

As a helper process: `sni_host.py [--address ADDRESS]` prints {"ready": true}
once it owns the watcher's name, then reads one JSON request per line on
standard input and answers each with one JSON line on standard output:
    {"cmd": "wait_item", "timeout": 10}         -> {"ok": true, "result": {"service": ...}}
    {"cmd": "registrations"}                    -> the services registered so far, in order
    {"cmd": "properties"}                       -> every item property (pixmap bytes in Base64)
    {"cmd": "activate", "x": 0, "y": 0}         (also "secondary_activate", "context_menu")
    {"cmd": "menu"}                             -> the menu's top-level items
    {"cmd": "click", "label": "Quit"}           (or "item": <dbusmenu id>)
    {"cmd": "wait_labels", "labels": [...], "timeout": 10}
    {"cmd": "updates"}                          -> the menu signals received so far
    {"cmd": "quit"}
A request may carry "id", which its answer repeats; a failed one answers
{"ok": false, "error": "..."}. Requests act on the latest registered item.
"""

import base64
import json
import os
import queue
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class HostError(Exception):
    pass


class PendingCall:
    """A call sent without waiting: `done` once its answer (`reply`, or `error_name` and
    `error`) has arrived while the host pumped."""

    def __init__(self, what):
        self.what = what
        self.done = False
        self.reply = None
        self.error = None
        self.error_name = None

    def _finish(self, connection, result, _data):
        try:
            reply = connection.call_finish(result)
            self.reply = reply.unpack() if reply is not None else None
        except GLib.Error as error:
            self.error_name = Gio.DBusError.get_remote_error(error)
            self.error = error.message
        self.done = True


class SniHost:
    def __init__(self, address=None):
        self.address = address or os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        if not self.address:
            raise HostError("no bus address: set DBUS_SESSION_BUS_ADDRESS or pass one")
        self.context = GLib.MainContext.new()
        self.connection = None
        self.registrations = []  # {"service", "path", "sender"} in order of arrival
        self.menu_signals = []   # {"sender", "path", "signal", ...} in order of arrival
        self._ids = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.context.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self._ids.append(("object", self.connection.register_object(
                WATCHER_PATH, node.interfaces[0], self._watcher_call, None, None)))
            self._ids.append(("signal", self.connection.signal_subscribe(
                None, MENU_INTERFACE, None, None, None, Gio.DBusSignalFlags.NONE, self._menu_signal)))
        finally:
            self.context.pop_thread_default()
        reply = self._bus_call("RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)))
        if reply[0] != 1:
            raise HostError("another program owns " + WATCHER_NAME)
        return self

    def stop(self):
        """Leaves the bus; the watcher's name is free again."""
        if self.connection is None:
            return
        for kind, number in self._ids:
            if kind == "object":
                self.connection.unregister_object(number)
            else:
                self.connection.signal_unsubscribe(number)
        self._ids = []
        self.connection.close_sync(None)
        self.connection = None
        self.pump(0.05)

    # Handling what arrives.

    def _watcher_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            if service.startswith("/"):
                record = {"service": sender, "path": service, "sender": sender}
            else:
                record = {"service": service, "path": ITEM_PATH, "sender": sender}
            self.registrations.append(record)
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (record["service"],)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _menu_signal(self, connection, sender, path, interface, signal, parameters):
        record = {"sender": sender, "path": path, "signal": signal}
        if signal == "ItemsPropertiesUpdated":
            updated, removed = parameters.unpack()
            record["updated"] = [{"id": item_id, "properties": props} for item_id, props in updated]
            record["removed"] = [{"id": item_id, "properties": names} for item_id, names in removed]
        elif signal == "LayoutUpdated":
            record["revision"], record["parent"] = parameters.unpack()
        self.menu_signals.append(record)

    # Waiting.

    def pump(self, seconds=0.0):
        """Handles the bus messages that arrive within `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            while self.context.pending():
                self.context.iteration(False)
            if time.monotonic() >= deadline:
                return
            time.sleep(min(0.01, max(0.0, deadline - time.monotonic())))

    def wait_until(self, predicate, timeout=30.0, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            self.pump()
            value = predicate()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise HostError(f"timed out after {timeout}s waiting for {what}")
            self.pump(0.02)

    def wait_for_item(self, timeout=30.0, count=1):
        """The item of the `count`-th registration, once it has arrived."""
        self.wait_until(lambda: len(self.registrations) >= count, timeout, "an item to register")
        return TrayItem(self, self.registrations[count - 1])

    def latest_item(self):
        if not self.registrations:
            raise HostError("no item has registered")
        return TrayItem(self, self.registrations[-1])

    # Calls.

    def call(self, name, path, interface, method, parameters=None, reply_type=None, timeout=30.0):
        try:
            reply = self.connection.call_sync(name, path, interface, method, parameters,
                                              GLib.VariantType(reply_type) if reply_type else None,
                                              Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        except GLib.Error as error:
            raise HostError(f"{interface}.{method} on {name}: {error.message}") from None
        finally:
            self.pump()
        return reply.unpack() if reply is not None else None

    def call_async(self, name, path, interface, method, parameters=None, timeout=60.0):
        """Sends the call and returns at once; the bus gets the calls in the order they were made."""
        pending = PendingCall(f"{interface}.{method} on {name}")
        # The answer is handled on the host's own context, while it pumps.
        self.context.push_thread_default()
        try:
            self.connection.call(name, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE,
                                 int(timeout * 1000), None, pending._finish, None)
        finally:
            self.context.pop_thread_default()
        return pending

    def bus_id(self):
        """The bus daemon's id. It answers after it has passed on every call this host made before."""
        return self._bus_call("GetId", None)[0]

    def _bus_call(self, method, parameters):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                         parameters)

    def name_owner(self, name):
        try:
            return self._bus_call("GetNameOwner", GLib.Variant("(s)", (name,)))[0]
        except HostError:
            return None


class TrayItem:
    def __init__(self, host, registration):
        self.host = host
        self.service = registration["service"]
        self.path = registration["path"]

    def _call(self, interface, method, parameters=None, reply_type=None, path=None):
        return self.host.call(self.service, path or self.path, interface, method, parameters, reply_type)

    def get(self, name):
        return self._call("org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)")[0]

    def properties(self):
        return self._call("org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")[0]

    def properties_async(self):
        """GetAll without waiting; its answer carries the icon's pixels, some kilobytes."""
        return self.host.call_async(self.service, self.path, "org.freedesktop.DBus.Properties", "GetAll",
                                    GLib.Variant("(s)", (ITEM_INTERFACE,)))

    def icon_pixmaps(self):
        """[(width, height, ARGB32 bytes in network byte order), ...]"""
        return [(w, h, bytes(data)) for w, h, data in self.get("IconPixmap")]

    def tooltip(self):
        icon_name, pixmaps, title, description = self.get("ToolTip")
        return {"icon_name": icon_name, "pixmaps": pixmaps, "title": title, "description": description}

    def activate(self, x=0, y=0):
        self._call(ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def secondary_activate(self, x=0, y=0):
        self._call(ITEM_INTERFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)))

    def context_menu(self, x=0, y=0):
        self._call(ITEM_INTERFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)))

    def scroll(self, delta=1, orientation="vertical"):
        self._call(ITEM_INTERFACE, "Scroll", GLib.Variant("(is)", (delta, orientation)))

    # The menu.

    def menu_path(self):
        return self.get("Menu")

    def menu(self):
        """The top-level items: id, label ("" when unset), enabled and visible (true when unset)."""
        revision, layout = self._call(MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                      "(u(ia{sv}av))", path=self.menu_path())
        root_id, root_props, children = layout
        items = []
        for child_id, props, _ in children:
            items.append({
                "id": child_id,
                "label": props.get("label", ""),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "type": props.get("type", "standard"),
            })
        return items

    def labels(self):
        return [entry["label"] for entry in self.menu()]

    def item_id(self, label):
        """The dbusmenu id of the one top-level item with that label."""
        matches = [entry["id"] for entry in self.menu() if entry["label"] == label]
        if len(matches) != 1:
            raise HostError(f"the menu has {len(matches)} items labelled {label!r}")
        return matches[0]

    @staticmethod
    def _click_parameters(item_id):
        return GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), int(time.time()) & 0xFFFFFFFF))

    def click(self, label=None, item_id=None):
        if item_id is None:
            item_id = self.item_id(label)
        self._call(MENU_INTERFACE, "Event", self._click_parameters(item_id), path=self.menu_path())

    def click_async(self, item_id, menu_path):
        """The click, without waiting for its answer, nor for anything else of the item's."""
        return self.host.call_async(self.service, menu_path, MENU_INTERFACE, "Event", self._click_parameters(item_id))

    def wait_for_labels(self, labels, timeout=30.0):
        # A failing call is reported as it is, not as a menu that shows nothing.
        deadline = time.monotonic() + timeout
        while True:
            shown = self.labels()
            if shown == list(labels):
                return
            if time.monotonic() >= deadline:
                raise HostError(f"the menu shows {shown!r}, not {list(labels)!r}")
            self.host.pump(0.02)

    def updated_labels(self):
        """Each label that reached the host in an ItemsPropertiesUpdated signal, in order."""
        owner = self.host.name_owner(self.service)
        seen = []
        for record in self.host.menu_signals:
            if record["signal"] == "ItemsPropertiesUpdated" and record["sender"] == owner:
                for entry in record["updated"]:
                    if "label" in entry["properties"]:
                        seen.append((entry["id"], entry["properties"]["label"]))
        return seen


# The helper process.

def _jsonable(value):
    if isinstance(value, (bytes, bytearray)):
        return base64.b64encode(bytes(value)).decode()
    if isinstance(value, dict):
        return {key: _jsonable(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        # a pixmap: (width, height, bytes)
        if len(value) == 3 and isinstance(value[0], int) and isinstance(value[1], int) and \
                isinstance(value[2], list) and all(isinstance(b, int) for b in value[2]):
            return [value[0], value[1], base64.b64encode(bytes(value[2])).decode()]
        return [_jsonable(item) for item in value]
    return value


def _serve(host, request):
    command = request.get("cmd")
    timeout = float(request.get("timeout", 10))
    if command == "wait_item":
        item = host.wait_for_item(timeout, int(request.get("count", 1)))
        return {"service": item.service, "path": item.path}
    if command == "registrations":
        return host.registrations
    if command == "properties":
        return _jsonable(host.latest_item().properties())
    if command in ("activate", "secondary_activate", "context_menu"):
        getattr(host.latest_item(), command)(int(request.get("x", 0)), int(request.get("y", 0)))
        return None
    if command == "menu":
        return host.latest_item().menu()
    if command == "click":
        host.latest_item().click(request.get("label"), request.get("item"))
        return None
    if command == "wait_labels":
        host.latest_item().wait_for_labels(request["labels"], timeout)
        return None
    if command == "updates":
        return _jsonable(host.menu_signals)
    raise HostError(f"unknown command {command!r}")


def main(argv):
    address = None
    if len(argv) >= 2 and argv[0] == "--address":
        address = argv[1]
    requests = queue.Queue()

    def read_requests():
        for line in sys.stdin:
            requests.put(line)
        requests.put(None)

    def answer(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    with SniHost(address) as host:
        answer({"ready": True})
        threading.Thread(target=read_requests, daemon=True).start()
        while True:
            host.pump()
            try:
                line = requests.get(timeout=0.02)
            except queue.Empty:
                continue
            if line is None:
                return 0
            if not line.strip():
                continue
            try:
                request = json.loads(line)
            except ValueError as error:
                answer({"ok": False, "error": f"not JSON: {error}"})
                continue
            if request.get("cmd") == "quit":
                answer({"id": request.get("id"), "ok": True, "result": None})
                return 0
            try:
                result = _serve(host, request)
                answer({"id": request.get("id"), "ok": True, "result": result})
            except (HostError, KeyError, ValueError, TypeError) as error:
                answer({"id": request.get("id"), "ok": False, "error": str(error)})


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
