"""Reading StatusNotifierItems and their dbusmenu menus over the test's own session bus."""

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
TIMEOUT_MS = 5000


class Bus:
    def __init__(self, address):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def close(self):
        self.connection.close_sync(None)

    def call(self, name, path, interface, method, args=None, reply=None):
        result = self.connection.call_sync(name, path, interface, method, args,
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
        return result.unpack() if result is not None else None

    def name_has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", GLib.Variant("(s)", (name,)),
                         "(b)")[0]

    def pid_of(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         GLib.Variant("(s)", (name,)), "(u)")[0]

    def get_property(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def get_all(self, name, path, interface):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (interface,)), "(a{sv})")[0]

    # --- the watcher and its items --------------------------------------------------------------

    def registered_items(self):
        return list(self.get_property(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                      "RegisteredStatusNotifierItems"))

    def items_of_pid(self, pid):
        """The registered items whose bus connection belongs to process pid."""
        found = []
        for entry in self.registered_items():
            item = Item.parse(self, entry)
            try:
                if self.pid_of(item.name) == pid:
                    found.append(item)
            except GLib.Error:
                continue  # an item that left the bus since it was listed
        return found


class Item:
    def __init__(self, bus, name, path):
        self.bus = bus
        self.name = name
        self.path = path

    @classmethod
    def parse(cls, bus, entry):
        # Watchers list items as "bus name + object path", or a bare bus name.
        slash = entry.find("/")
        if slash < 0:
            return cls(bus, entry, "/StatusNotifierItem")
        return cls(bus, entry[:slash], entry[slash:])

    def prop(self, name):
        return self.bus.get_property(self.name, self.path, ITEM_INTERFACE, name)

    def properties(self):
        return self.bus.get_all(self.name, self.path, ITEM_INTERFACE)

    def tooltip(self):
        """(icon name, pixmaps, title, description) as the item serves them."""
        return self.prop("ToolTip")

    def tooltip_lines(self):
        """The tooltip as the lines a host shows: the title, then the description's lines."""
        _, _, title, description = self.tooltip()
        lines = [title]
        if description:
            lines.extend(_unescape_markup(description).split("\n"))
        return lines

    def activate(self, x=0, y=0):
        self.bus.call(self.name, self.path, ITEM_INTERFACE, "Activate",
                      GLib.Variant("(ii)", (x, y)))

    def menu(self):
        return Menu(self.bus, self.name, self.prop("Menu"))

    def watch_tooltip(self):
        return TooltipSignals(self)


class TooltipSignals:
    """What a host that reads the tooltip again on each NewToolTip would show: the item's
    tooltip lines, read as each signal arrives. Signals are taken in when seen() is called."""

    def __init__(self, item):
        self.item = item
        self.shown = []
        self.context = GLib.MainContext.new()
        self.context.push_thread_default()
        try:
            self.subscription = item.bus.connection.signal_subscribe(
                None, ITEM_INTERFACE, "NewToolTip", item.path, None, Gio.DBusSignalFlags.NONE,
                lambda *_: self.shown.append(self.item.tooltip_lines()))
        finally:
            self.context.pop_thread_default()

    def seen(self):
        while self.context.iteration(False):
            pass
        return list(self.shown)

    def close(self):
        self.item.bus.connection.signal_unsubscribe(self.subscription)


class Menu:
    def __init__(self, bus, name, path):
        self.bus = bus
        self.name = name
        self.path = path

    def layout(self):
        """The menu's top-level entries as dicts: id, type, label, enabled, visible, toggle."""
        revision, (root_id, _, children) = self.bus.call(
            self.name, self.path, MENU_INTERFACE, "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child in children:
            child_id, props, grandchildren = child
            entries.append({
                "id": child_id,
                "type": props.get("type", "standard"),
                "label": props.get("label", ""),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "toggle_type": props.get("toggle-type", ""),
                "toggle_state": props.get("toggle-state", -1),
                "children": len(grandchildren),
                "props": props,
            })
        return entries

    def click_at(self, position):
        """Sends "clicked" to the top-level entry at this position (0 is the first)."""
        entry = self.layout()[position]
        self.bus.call(self.name, self.path, MENU_INTERFACE, "Event",
                      GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)))

    def click(self, label):
        """Sends a "clicked" event to the entry with this label, as a host does on a choice."""
        for entry in self.layout():
            if entry["label"] == label:
                self.bus.call(self.name, self.path, MENU_INTERFACE, "Event",
                              GLib.Variant("(isvu)", (entry["id"], "clicked",
                                                      GLib.Variant("i", 0), 0)))
                return
        raise LookupError(f"no menu entry {label!r}")


def _unescape_markup(text):
    for escaped, plain in (("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&apos;", "'"),
                           ("&#39;", "'"), ("&amp;", "&")):
        text = text.replace(escaped, plain)
    return text
