"""The three players the benchmark runs side by side, each in its own desktop, and how it drives
them: the program over its tray (StatusNotifierItem and dbusmenu on the session bus), the bare
view over its standard input, gst-launch by starting and ending it."""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from helpers import app as app_mod  # noqa: E402
from helpers import wait  # noqa: E402

STREAM_URL = "https://stream.radiovelkaroth.pl:11608/stream"
POPUP_SIZE = (340, 410)
TOAST_SIZE = (310, 86)
PLAYING_WORD = "Gra"
# Two activations closer than the desktop's double-click time are a double click (play/stop).
ACTIVATION_GAP = 0.8


class Program:
    """The release binary in its desktop, found in the tray."""

    def __init__(self, binary, desktop, procs, map_state):
        self.binary = binary
        self.desktop = desktop
        self.procs = procs
        self.map_state = map_state
        self.app = None
        self.launches = 0
        self.last_activation = 0.0

    @property
    def pid(self):
        return self.app.pid

    def launch(self, song):
        """Starts the program; returns (seconds to the tray item, seconds to the song line in
        the tooltip), both counted from just before the process was started."""
        self.launches += 1
        self.app = app_mod.App(self.binary, self.desktop, self.procs)
        started = time.monotonic()
        self.app.start(name=f"app-{self.launches}")
        item = wait.until(lambda: self.app.check_alive() and self.app._sni_item(), timeout=60,
                          interval=0.005, what="the program's StatusNotifierItem")
        registered = time.monotonic() - started
        self.app.item = item
        # The tooltip names the song as "title - artist".
        title = song.split(" - ", 1)[-1]
        wait.until(lambda: title in "\n".join(item.tooltip_lines()), timeout=60, interval=0.005,
                   what="the first song line in the tooltip")
        first_line = time.monotonic() - started
        return registered, first_line

    def quit(self):
        self.choose("quit")
        wait.until(lambda: self.app.proc.poll() is not None, timeout=30, what="the program to end")
        self.app = None

    def choose(self, entry):
        self.app.choose_menu_entry(entry)

    def activate(self):
        gap = time.monotonic() - self.last_activation
        if gap < ACTIVATION_GAP:
            time.sleep(ACTIVATION_GAP - gap)
        self.app.check_alive()
        # Counted from the call: the program may map the popup before it answers.
        self.last_activation = time.monotonic()
        self.app.item.activate(0, 0)

    def window(self, size):
        for facts in self.app.windows():
            if (facts.get("width"), facts.get("height")) == size:
                return facts["id"]
        return None

    def popup(self):
        return wait.until(lambda: self.window(POPUP_SIZE), timeout=30, what="the popup window")

    def toast(self):
        return wait.until(lambda: self.window(TOAST_SIZE), timeout=30, what="the toast window")

    def is_playing(self):
        # The tooltip is served empty while the popup is up; the play entry's label tells then.
        return self.app.play_status() == PLAYING_WORD

    def click_shows_popup(self):
        """Activates the icon with the popup hidden; seconds until the popup is mapped."""
        popup = self.popup()
        wait.until(lambda: not self.map_state.viewable(popup), timeout=30, what="a hidden popup")
        self.activate()
        clicked = self.last_activation
        wait.until(lambda: self.map_state.viewable(popup), timeout=30, interval=0.002,
                   what="the popup to be mapped")
        return time.monotonic() - clicked

    def show_popup(self, shown):
        popup = self.popup()
        if self.map_state.viewable(popup) != shown:
            self.activate()
        wait.until(lambda: self.map_state.viewable(popup) == shown, timeout=30,
                   what="the popup to " + ("show" if shown else "hide"))

    def set_playing(self, playing):
        if self.is_playing() != playing:
            self.choose("toggle_play")
        wait.until(lambda: self.is_playing() == playing, timeout=60,
                   what="the tooltip to say " + ("playing" if playing else "stopped"))


class BareView:
    """bare_view.py in its desktop, told what to do on its standard input."""

    def __init__(self, desktop, procs):
        self.procs = procs
        self.proc = procs.start("bare-view", ["/usr/bin/python3", os.path.join(HERE, "bare_view.py"),
                                              STREAM_URL], env=desktop.env(), stdin=subprocess.PIPE)
        wait.until(lambda: self.lines().count("loaded") >= 1, timeout=60, what="the bare view's page")
        self.shown = False
        self.playing = False

    @property
    def pid(self):
        return self.proc.pid

    def lines(self):
        return self.procs.log("bare-view").splitlines()

    def send(self, word, answer=None):
        expected = self.lines().count(answer or "done " + word) + 1
        self.proc.stdin.write((word + "\n").encode())
        self.proc.stdin.flush()
        wait.until(lambda: self.lines().count(answer or "done " + word) >= expected, timeout=60,
                   what=f"the bare view to {word}")

    def show(self, shown):
        if shown != self.shown:
            self.send("show" if shown else "hide")
            self.shown = shown

    def set_playing(self, playing):
        # As with the program, a player that already plays is left alone: a second start would
        # measure a reconnection.
        if playing == self.playing:
            return
        if playing:
            self.send("play", answer="playing")
        else:
            self.send("stop")
        self.playing = playing


class Gst:
    """gst-launch-1.0 playing the stream into the desktop's null sink while it runs."""

    def __init__(self, desktop, procs):
        self.desktop = desktop
        self.procs = procs
        self.proc = None
        self.runs = 0

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def start(self):
        self.runs += 1
        self.proc = self.procs.start(f"gst-{self.runs}", [
            "gst-launch-1.0", "-q", "souphttpsrc", f"location={STREAM_URL}", "is-live=true", "!",
            "decodebin", "!", "audioconvert", "!", "audioresample", "!", "pulsesink"],
            env=self.desktop.env())

    def stop(self):
        if self.proc is not None:
            self.procs.stop(self.proc)
            self.proc = None
