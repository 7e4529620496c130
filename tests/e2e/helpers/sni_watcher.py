#!/usr/bin/python3
"""A minimal StatusNotifierWatcher and host, for desktops without a panel that hosts items.

Owns org.kde.StatusNotifierWatcher on the session bus, keeps the list of registered items (an item
leaves it when its bus name goes away), and says that a host is registered, so items treat the
desktop as one with a notification area. Run until SIGTERM.
"""

import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""
PATH = "/StatusNotifierWatcher"
NAME = "org.kde.StatusNotifierWatcher"
HOST_NAME = "org.kde.StatusNotifierHost-e2e"


class Watcher:
    def __init__(self, connection):
        self.connection = connection
        self.items = {}  # entry -> name watch id
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        connection.register_object(PATH, info, self.on_call, self.on_get, None)

    def emit(self, signal_name, args):
        self.connection.emit_signal(None, PATH, NAME, signal_name, args)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may give an object path only; then its bus name is the caller's.
            entry = sender + service if service.startswith("/") else service
            if "/" not in entry:
                entry += "/StatusNotifierItem"
            owner = entry.split("/", 1)[0]
            if entry not in self.items:
                self.items[entry] = Gio.bus_watch_name_on_connection(
                    connection, owner, Gio.BusNameWatcherFlags.NONE, None,
                    lambda c, n, e=entry: self.drop(e))
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def drop(self, entry):
        watch = self.items.pop(entry, None)
        if watch is not None:
            Gio.bus_unwatch_name(watch)
            self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))

    def on_get(self, connection, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def main():
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(connection)  # noqa: F841  (kept alive by the loop)
    lost = []

    def on_lost(*_):
        lost.append(True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, HOST_NAME, Gio.BusNameOwnerFlags.NONE, None, None)
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: print("watcher ready", flush=True), on_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
