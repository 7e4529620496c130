#!/usr/bin/python3
"""The benchmark's reference: one bare WebKitGTK view, 340 x 410, whose <audio> element plays the
same stream as the program. The engine settings that decide its cost are the program's
(no compositing, autoplay without a gesture); the page holds nothing but the audio element.

usage: bare_view.py STREAM_URL
Reads commands, one a line, on standard input: show, hide, play, stop. Answers each with a line
on standard output once it is carried out ("playing" comes when the element plays).
"""

import signal
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html><meta charset="utf-8"><title>bare</title><body>
<audio id="a" preload="none"></audio><script>
const audio = document.getElementById('a');
audio.addEventListener('playing', () => { document.title = 'playing ' + Date.now(); });
audio.addEventListener('error', () => { document.title = 'error ' + Date.now(); });
</script>"""


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class BareView:
    def __init__(self, url):
        self.url = url
        self.window = Gtk.Window(title="bare view")
        self.window.set_default_size(340, 410)
        policies = WebKit2.WebsitePolicies(autoplay=WebKit2.AutoplayPolicy.ALLOW)
        self.view = WebKit2.WebView(website_policies=policies)
        settings = self.view.get_settings()
        settings.set_property("media-playback-requires-user-gesture", False)
        settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
        self.window.add(self.view)
        self.view.show()
        self.window.realize()
        self.view.connect("notify::title", self.on_title)
        self.view.connect("load-changed", self.on_load)
        self.view.load_html(PAGE, "https://stream.radiovelkaroth.pl:11608/")

    def on_load(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            say("loaded")

    def on_title(self, view, _):
        title = view.get_title() or ""
        if title.startswith(("playing", "error")):
            say(title.split()[0])

    def run_js(self, source):
        self.view.evaluate_javascript(source, -1, None, None, None, None, None)

    def command(self, line):
        word = line.strip()
        if word == "show":
            self.window.show()
        elif word == "hide":
            self.window.hide()
        elif word == "play":
            url = f"{self.url}?_={int(time.time() * 1000)}"
            self.run_js(f"audio.src = {url!r}; audio.play().catch(() => {{}});")
        elif word == "stop":
            self.run_js("audio.pause(); audio.removeAttribute('src'); audio.load();")
        else:
            return
        say("done " + word)


def main(url):
    view = BareView(url)

    def on_input(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            Gtk.main_quit()
            return False
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        view.command(line)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                      on_input)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1])
