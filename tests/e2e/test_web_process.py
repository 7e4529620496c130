"""The web process that runs the pages dies while the stream plays: the program loads its pages
again, the tray says at once that nothing plays, and the music comes back by itself."""

import os
import signal

import pytest

from helpers import wait
from test_player import HEARD, SILENT, wait_heard, wait_page_ready

WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name
BACK_WITHIN = 10.0  # what a listener waits for the music before giving up on it

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


def _stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # The name sits in parentheses and may hold blanks; the parent's pid follows the state.
    name = text[text.index("(") + 1:text.rindex(")")]
    parent = int(text[text.rindex(")") + 2:].split()[1])
    return name, parent


def web_processes(root):
    """The web processes among root's descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name, parent = _stat(int(entry))
        except (OSError, ValueError):
            continue  # gone since it was listed
        children.setdefault(parent, []).append((int(entry), name))
    found, queue = [], [root]
    while queue:
        for pid, name in children.get(queue.pop(), []):
            queue.append(pid)
            if name == WEB_PROCESS:
                found.append(pid)
    return found


def tray_status(app):
    """The tray's status word (tooltip and play entry together) and the play entry's label."""
    return app.play_status(), app.item.menu().layout()[1]["label"]


def test_a_killed_web_process_brings_the_pages_and_the_music_back(station, app, sink_monitor):
    wait_page_ready(app, station)
    app.choose_menu_entry("toggle_play")
    wait_heard(app, sink_monitor)
    wait.until(lambda: tray_status(app) == ("Gra", "Zatrzymaj"), timeout=20,
               what=f"the tray to say the stream plays (last: {tray_status(app)!r})")
    victims = wait.until(lambda: web_processes(app.pid), timeout=30, what="the web process")
    assert len(victims) == 1, f"one web process runs every page, found {victims}"
    polls = len(station.requests("stream", "/stats"))
    streams = len(station.requests("stream", "/stream"))

    os.kill(victims[0], signal.SIGKILL)
    # Until the music is back the tray must not claim it plays: the first word after the kill
    # is "Stop", seen before anything is heard again.
    wait.until(lambda: app.check_alive() and tray_status(app) == ("Stop", "Odtwórz"),
               timeout=BACK_WITHIN, what=f"the tray to say nothing plays (last: {tray_status(app)!r})")
    wait.until(lambda: app.check_alive() and sink_monitor.rms(1.0) > HEARD, timeout=BACK_WITHIN,
               what="the tone again after the web process died")
    wait.until(lambda: tray_status(app) == ("Gra", "Zatrzymaj"), timeout=20,
               what=f"the tray to say the stream plays again (last: {tray_status(app)!r})")
    assert len(station.requests("stream", "/stream")) > streams, "the stream was started anew"

    # A new web process runs the pages, one for all of them again: the popup page polls again
    # and obeys the menu.
    again = web_processes(app.pid)
    assert len(again) == 1 and victims[0] not in again, f"one new web process, found {again}"
    wait.until(lambda: len(station.requests("stream", "/stats")) > polls, timeout=30,
               what="a poll from the reloaded popup page")
    app.choose_menu_entry("toggle_play")
    wait.until(lambda: app.check_alive() and sink_monitor.rms(1.0) < SILENT, timeout=20,
               what="silence after the play entry stopped the stream")
    wait.until(lambda: tray_status(app) == ("Stop", "Odtwórz"), timeout=20,
               what=f"the tray to say the stream stopped (last: {tray_status(app)!r})")
    ended = [line for line in app.log().splitlines() if "web process" in line]
    assert len(ended) == 1, f"one line tells of the web process's end, found {ended}"
