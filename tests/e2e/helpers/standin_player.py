#!/usr/bin/python3
"""A stand-in web player for the harness's own tests: a hidden WebKitGTK view whose audio
element plays the given address, as the program's popup page does, so the trust store, the
station's stream and the null sink can be proven without the program.

usage: standin_player.py URL
"""

import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def main(url):
    window = Gtk.Window()
    # Audio may start without a user gesture only under this policy, as in the program.
    policies = WebKit2.WebsitePolicies(autoplay=WebKit2.AutoplayPolicy.ALLOW)
    view = WebKit2.WebView(website_policies=policies)
    settings = view.get_settings()
    settings.set_property("media-playback-requires-user-gesture", False)
    settings.set_property("enable-write-console-messages-to-stdout", True)
    window.add(view)
    window.show_all()
    view.connect("load-failed-with-tls-errors",
                 lambda *args: print("tls error", flush=True) or False)
    page = ("<!doctype html><audio autoplay src='" + url + "'></audio><script>"
            "document.querySelector('audio').addEventListener('playing',"
            "()=>document.title='playing');"
            "document.querySelector('audio').addEventListener('error',"
            "(e)=>document.title='error '+e.target.error.code+' '+e.target.error.message);"
            "document.title='loaded '+navigator.onLine+' '+"
            "document.querySelector('audio').canPlayType('audio/mpeg');</script>")
    view.connect("load-changed", lambda v, e: print("load", e.value_nick, flush=True))
    view.connect("notify::title", lambda v, _: print("title", v.get_title(), flush=True))
    view.load_html(page, "https://stream.radiovelkaroth.pl:11608/")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1])
