#!/usr/bin/python3
"""A Secret Service of the keychain tests' own, for answers a real keyring gives only in a race.

    stand_in_secret_service.py SERVICE

Owns org.freedesktop.secrets on the bus of DBUS_SESSION_BUS_ADDRESS and prints
"ready" once it does. It has just what a keychain read needs: plain sessions
(OpenSession refuses every other algorithm as not supported, as a keyring
without encryption would, so libsecret falls back to "plain"), SearchItems and
each item's GetSecret. Its items are fixed, one per key in ITEMS, each with the
attributes service SERVICE, user the key and target the key, a full stop and
SERVICE; each answers GetSecret as ITEMS says. Needs Debian's python3-gi.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION_PATH = SERVICE_PATH + "/collection/stand_in"
SESSION_PATH = SERVICE_PATH + "/session/plain"
SECRET = b"the stand-in's secret"

# How an item answers GetSecret:
#   ("secret", session, parameters)   a secret structure with that session path
#                                     (None: the caller's) and those parameters
#   ("error", name, message)          that D-Bus error
# "removed ..." items are found by SearchItems but are gone by the time their
# GetSecret arrives: each answers as a service answers for an object that is no
# longer there ("@" stands for the item's path).
ITEMS = {
    "well-formed": ("secret", None, b""),
    # A plain session's secret carries no parameters; these are an AES one's.
    "parameters in a plain session": ("secret", None, bytes(16)),
    "for another session": ("secret", SERVICE_PATH + "/session/other", b""),
    # gnome-keyring 42
    "removed, unknown method": ("error", "org.freedesktop.DBus.Error.UnknownMethod",
                                "Object does not exist at path \u201c@\u201d"),
    # GDBus's own answer for an unregistered path in later GLib
    "removed, unknown object": ("error", "org.freedesktop.DBus.Error.UnknownObject", "No such object at path @"),
    # the Secret Service's own error name
    "removed, no such object": ("error", "org.freedesktop.Secret.Error.NoSuchObject", "No such item @"),
    "failing": ("error", "org.freedesktop.DBus.Error.Failed", "the stand-in fails this read"),
}

INTERFACES_XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="locked" type="ao" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret">
      <arg name="session" type="o" direction="in"/>
      <arg name="secret" type="(oayays)" direction="out"/>
    </method>
  </interface>
</node>
"""


def item_path(index):
    return f"{COLLECTION_PATH}/{index + 1}"


class StandIn:
    def __init__(self, service):
        self.items = []  # (path, attributes, answer), in the order of ITEMS
        for index, (key, answer) in enumerate(ITEMS.items()):
            attributes = {"service": service, "user": key, "target": f"{key}.{service}"}
            self.items.append((item_path(index), attributes, answer))

    def register(self, connection):
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACES_XML)
        service, session, item = (node.lookup_interface(name) for name in (
            "org.freedesktop.Secret.Service", "org.freedesktop.Secret.Session", "org.freedesktop.Secret.Item"))
        connection.register_object(SERVICE_PATH, service, self.service_call, self.service_property, None)
        connection.register_object(SESSION_PATH, session, self.session_call, None, None)
        for path, _, _ in self.items:
            connection.register_object(path, item, self.item_call, None, None)

    def service_property(self, _connection, _sender, _path, _interface, name):
        if name == "Collections":
            return GLib.Variant("ao", [COLLECTION_PATH])
        return None

    def service_call(self, _connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "OpenSession":
            algorithm, _ = parameters.unpack()
            if algorithm != "plain":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported",
                                             f"The algorithm '{algorithm}' is not supported")
                return
            invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION_PATH)))
        elif method == "SearchItems":
            (wanted,) = parameters.unpack()
            found = [path for path, attributes, _ in self.items
                     if all(attributes.get(name) == value for name, value in wanted.items())]
            invocation.return_value(GLib.Variant("(aoao)", (found, [])))

    def session_call(self, _connection, _sender, _path, _interface, _method, _parameters, invocation):
        invocation.return_value(None)

    def item_call(self, _connection, _sender, path, _interface, _method, parameters, invocation):
        (session,) = parameters.unpack()
        answer = next(answer for item, _, answer in self.items if item == path)
        if answer[0] == "error":
            invocation.return_dbus_error(answer[1], answer[2].replace("@", path))
            return
        _, secret_session, secret_parameters = answer
        invocation.return_value(GLib.Variant("((oayays))", (
            (secret_session or session, secret_parameters, SECRET, "text/plain"),)))


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__.strip())
    stand_in = StandIn(argv[0])
    loop = GLib.MainLoop()

    def acquired(_connection, _name):
        print("ready", flush=True)

    def lost(_connection, _name):
        # Not ours (another service has it) or the bus is gone: nothing to serve.
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
                     lambda connection, _name: stand_in.register(connection), acquired, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
