#!/usr/bin/python3
"""A plain, focusable top-level window of a program other than the one under test: the window a
user switches to, which takes the keyboard focus away from the program's popup.

usage: tray_focus_window.py TITLE
"""

import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "other window"
    window = Gtk.Window(title=title)
    window.set_default_size(200, 120)
    window.move(40, 40)
    window.add(Gtk.Label(label=title))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
