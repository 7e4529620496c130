"""What the listener chooses in the tray while the popup page is still loading is carried out once
the page is up. At a login with autostart on a loaded machine the icon and its menu come seconds
before the page: the tray belongs to the program's own process, the page to the web process,
which is still starting.

The test holds the web process stopped from its first moments until the choice is made. That is
the loaded login taken to its limit: the web process gets no time while the program's own process
shows the icon and answers its menu, so the choice meets a page that does not listen yet, every
time and however fast the machine is. The program's trace shows that it did."""

import os
import signal

import pytest

from helpers import app as app_mod
from helpers import wait
from test_player import wait_heard
from test_web_process import tray_status, web_processes

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


def _lines(app):
    return [text for _, _, text in app.trace()]


def _after(lines, first, then):
    """Whether `then` stands in the trace after `first`."""
    return first in lines and then in lines[lines.index(first) + 1:]


class HeldPage:
    """The program started with its web process stopped as soon as it runs."""

    def __init__(self, app):
        self.app = app
        self.held = []

    def hold(self):
        self.held = wait.until(lambda: self.app.check_alive() and web_processes(self.app.pid),
                               timeout=60, interval=0.005, what="the program's web process")
        for pid in self.held:
            os.kill(pid, signal.SIGSTOP)

    def release(self):
        for pid in self.held:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass  # ended with the program
        self.held = []


@pytest.fixture
def held(binary, desktop, procs, station):
    program = app_mod.App(binary, desktop, procs).start(extra_env=app_mod.TRACE_ENV)
    page = HeldPage(program)
    try:
        page.hold()
        program.wait_for_tray()
        if any(line.startswith("page main listens to") for line in _lines(program)):
            pytest.skip("the popup page was up before its web process could be held")
        yield page
    finally:
        page.release()


def _double_click(app):
    # Two activations within the desktop's double-click time are a double click.
    app.item.activate(0, 0)
    app.item.activate(0, 0)


@pytest.mark.parametrize("choose", [lambda app: app.choose_menu_entry("toggle_play"),
                                    _double_click], ids=["menu entry", "double click"])
def test_play_chosen_before_the_page_listens_plays_once_it_is_up(held, station, sink_monitor,
                                                                 choose):
    app = held.app
    assert tray_status(app) == ("Stop", "Odtwórz")
    choose(app)
    # The choice found no listener: it waits in the program, nothing was sent to nobody.
    wait.until(lambda: "page main does not listen to player:toggle yet" in _lines(app),
               timeout=30, what="the toggle to wait for the popup page")
    assert "event player:toggle to main" not in _lines(app)
    assert not station.requests("stream", "/stream")

    held.release()
    wait.until(lambda: _after(_lines(app), "page main listens to player:toggle",
                              "event player:toggle to main"),
               timeout=60, what="the kept toggle, sent when the popup page listens")
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stream"), timeout=40,
               what="the stream asked for by the popup page")
    wait_heard(app, sink_monitor)
    wait.until(lambda: tray_status(app) == ("Gra", "Zatrzymaj"), timeout=20,
               what=lambda: f"the tray to say the stream plays (last: {tray_status(app)!r})")
    toggles = _lines(app).count("event player:toggle to main")
    assert toggles == 1, f"one toggle for one choice, sent {toggles}"
    # The popup shown by the choice asked its page for fresh metadata; that waited too.
    assert _after(_lines(app), "page main does not listen to metadata:refresh yet",
                  "event metadata:refresh to main")


def test_refresh_chosen_before_the_page_listens_reaches_it(held, station):
    app = held.app
    app.choose_menu_entry("refresh")
    wait.until(lambda: "page main does not listen to metadata:refresh yet" in _lines(app),
               timeout=30, what="the refresh to wait for the popup page")
    held.release()
    wait.until(lambda: _after(_lines(app), "page main listens to metadata:refresh",
                              "event metadata:refresh to main"),
               timeout=60, what="the kept refresh, sent when the popup page listens")
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats"), timeout=40,
               what="the popup page's poll")
    assert "page main does not listen to player:toggle yet" not in _lines(app)
    assert "event player:toggle to main" not in _lines(app), "a refresh starts no stream"
