#!/usr/bin/python3
"""A stand-in tray program for the harness's own tests: an XEmbed status icon ("xembed") or a
StatusNotifierItem with a dbusmenu menu ("sni"), each with a three-line tooltip, so the tray hosts
and the probes can be proven without the real program.

usage: standin_tray.py xembed|sni TOOLTIP_LINE...
"""

import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ITEM_XML = """
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="Category" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  </interface>
</node>
"""
MENU_XML = """
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
  </interface>
</node>
"""
MENU_LABELS = ["Pierwsza", None, "Druga"]


def run_sni(lines):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    name = f"org.kde.StatusNotifierItem-{os.getpid()}-1"

    def item_get(conn, sender, path, iface, prop):
        values = {
            "Id": GLib.Variant("s", "standin"), "Title": GLib.Variant("s", lines[0]),
            "Status": GLib.Variant("s", "Active"), "Category": GLib.Variant("s", "ApplicationStatus"),
            "ToolTip": GLib.Variant("(sa(iiay)ss)", ("", [], lines[0], "\n".join(lines[1:]))),
            "ItemIsMenu": GLib.Variant("b", False), "Menu": GLib.Variant("o", "/MenuBar"),
        }
        return values.get(prop)

    def item_call(conn, sender, path, iface, method, params, invocation):
        print("activated", flush=True)
        invocation.return_value(None)

    def menu_call(conn, sender, path, iface, method, params, invocation):
        if method == "GetLayout":
            children = []
            for index, label in enumerate(MENU_LABELS, start=1):
                props = {"type": GLib.Variant("s", "separator")} if label is None else \
                    {"label": GLib.Variant("s", label)}
                children.append(GLib.Variant("(ia{sv}av)", (index, props, [])))
            invocation.return_value(GLib.Variant("(u(ia{sv}av))", (1, (0, {}, children))))
        else:
            print("menu event", params.unpack()[0], params.unpack()[1], flush=True)
            invocation.return_value(None)

    bus.register_object("/StatusNotifierItem", Gio.DBusNodeInfo.new_for_xml(ITEM_XML).interfaces[0],
                        item_call, item_get, None)
    bus.register_object("/MenuBar", Gio.DBusNodeInfo.new_for_xml(MENU_XML).interfaces[0],
                        menu_call, None, None)

    def on_name(*_):
        bus.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                      "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                      GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000, None)
        print("registered", flush=True)

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, on_name, None)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


def run_xembed(lines):
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk

    icon = Gtk.StatusIcon.new_from_icon_name("audio-x-generic")
    icon.set_title(lines[0])
    icon.set_tooltip_text("\n".join(lines))
    icon.set_visible(True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    kind, lines = sys.argv[1], sys.argv[2:]
    (run_sni if kind == "sni" else run_xembed)(lines)
