"""The program against hostile and broken surroundings: started where it cannot run, its
single-instance socket flooded by another process of the same user, and a statistics service
whose body comes long after its headers."""

import json
import os
import socket
import subprocess
import sys
import time

import pytest

from helpers import app as app_mod, desktop as desktop_mod, wait

IDENTIFIER = "pl.radiovelkaroth.tray"
BUILD_FAILED = "failed to build Radio Velkaroth Tray: "
STATION = "Radio Velkaroth"
POPUP_TYPE = "_NET_WM_WINDOW_TYPE_DIALOG"
FLOOD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers", "flood.py")

sni_only = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
xembed_only = pytest.mark.parametrize("tray_kind", ["xembed"], indirect=True)


def run_to_its_end(procs, name, argv, env, cwd):
    proc = procs.start(name, argv, env=env, cwd=cwd)
    try:
        code = proc.wait(timeout=wait.scaled(60))
    except subprocess.TimeoutExpired:
        pytest.fail(f"{name} is still running:\n{procs.log(name)}")
    return code, procs.log(name).splitlines()


def popup_shown(app):
    return any(POPUP_TYPE in w["type"] and w["map_state"] == "IsViewable" for w in app.windows())


# --- fatal stops ----------------------------------------------------------------------------------

def test_without_a_display_the_build_failure_says_why(binary, procs, tmp_path):
    # Folders of a session, and nothing else of one: no X server, no bus.
    session = desktop_mod.Desktop(str(tmp_path / "desktop"), procs, "none")
    code, lines = run_to_its_end(procs, "app", [binary], session.env(), session.home)
    assert code == 1
    assert lines and lines[-1] == (
        BUILD_FAILED + "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set"), lines


@xembed_only
def test_refused_folders_end_the_start_with_the_reason(binary, desktop, procs, tmp_path):
    # Without a runtime folder the guard makes its own in the temporary folder; one that someone
    # else could write to is refused.
    temporary = tmp_path / "tmp"
    shared = temporary / f"{IDENTIFIER}-{os.geteuid()}"
    shared.mkdir(parents=True)
    os.chmod(shared, 0o777)
    no_runtime = desktop.env(TMPDIR=str(temporary))
    del no_runtime["XDG_RUNTIME_DIR"]
    # A data folder that cannot hold the cookie file.
    blocked = tmp_path / "not-a-folder"
    blocked.write_text("x")
    cases = [
        ("shared-runtime", no_runtime, f"not a private folder of this user: {shared}"),
        ("blocked-data", desktop.env(XDG_DATA_HOME=str(blocked)),
         f"cannot create {blocked}/{IDENTIFIER}"),
    ]
    for name, env, reason in cases:
        code, lines = run_to_its_end(procs, name, [binary], env, desktop.home)
        assert code == 1, (name, lines)
        assert lines and lines[-1].startswith(BUILD_FAILED + reason), (name, lines)


# --- the single-instance socket under a flood -------------------------------------------------------

def flood_status(path):
    try:
        with open(path) as f:
            return json.loads(f.read())
    except (OSError, ValueError):
        return None


@sni_only
def test_a_flooded_socket_still_takes_a_second_launch_and_polling_goes_on(
        binary, desktop, procs, station, tmp_path):
    program = app_mod.App(binary, desktop, procs)
    # As many descriptors as a desktop session commonly grants, fewer than the flood's connections.
    program.proc = procs.start("app", ["prlimit", "--nofile=1024:1024", "--", binary],
                               env=desktop.env(), cwd=desktop.home)
    program.wait_for_tray()
    wait.until(lambda: program.check_alive() and station.requests("stream", "/stats"), timeout=60,
               what="the first statistics request")

    status = str(tmp_path / "flood.json")
    socket_path = os.path.join(desktop.runtime_dir, f"{IDENTIFIER}-sic")
    procs.start("flood", [sys.executable, FLOOD, socket_path, "1100", status], env=desktop.env())
    # The flood is on: nearly as many connections made as the program has descriptors.
    wait.until(lambda: program.check_alive() and (flood_status(status) or {}).get("made", 0) >= 900,
               timeout=60, what=f"the flood to be under way (last: {flood_status(status)})")

    # Polling goes on: a refresh from the menu reaches the station during the flood.
    polls = len(station.requests("stream", "/stats"))
    program.choose_menu_entry("refresh")
    wait.until(lambda: program.check_alive() and len(station.requests("stream", "/stats")) > polls,
               timeout=40, what="a statistics request during the flood")

    # A real second launch hands over and the popup shows, while the flood still runs.
    made_before = flood_status(status)["made"]
    second = procs.start("second", [binary], env=desktop.env(), cwd=desktop.home)
    try:
        assert second.wait(timeout=wait.scaled(60)) == 0, procs.log("second")
    except subprocess.TimeoutExpired:
        pytest.fail(f"the second launch is still running:\n{procs.log('second')}")
    wait.until(lambda: program.check_alive() and popup_shown(program), timeout=30,
               what="the popup shown by the second launch during the flood")
    # The flood went on meanwhile: it makes new connections as the program closes its old ones
    # (at their deadline), which need not have happened yet when the popup was quick to show.
    wait.until(lambda: (flood_status(status) or {}).get("made", 0) > made_before, timeout=30,
               what=f"the flood to go on (last: {flood_status(status)})")
    complaints = [line for line in program.log().splitlines() if "accept" in line]
    assert len(complaints) <= 1, complaints[:5]
    # And the loop keeps polling by itself as well.
    polls = len(station.requests("stream", "/stats"))
    wait.until(lambda: program.check_alive() and len(station.requests("stream", "/stats")) > polls,
               timeout=40, what="the next statistics poll during the flood")


# --- a statistics body that comes late ------------------------------------------------------------

LATE_STATS_SONG = "Statystyki - Powolne Cialo"
WIDGET_SONG = "Widzet - Szybka Odpowiedz"
BODY_DELAY = 10.0  # longer than the loop's 9 s request time-out


def line(song):
    artist, title = song.split(" - ", 1)
    return f"{title} - {artist} • 128 kbps"


@pytest.fixture
def late_stats(station):
    """The statistics answer their headers at once and the body BODY_DELAY seconds later."""
    station.set_song(WIDGET_SONG)
    station.set_song(LATE_STATS_SONG, widget_lags=True)
    route_stream = station._route_stream

    def route(handler, entry):
        if entry.route != "/stats":
            return route_stream(handler, entry)
        body = json.dumps(station.stats_answer(), ensure_ascii=False).encode("utf-8")
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json; charset=utf-8")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.flush()
        time.sleep(BODY_DELAY)
        try:
            handler.wfile.write(body)
        except (OSError, socket.error):
            pass

    station._route_stream = route
    return station


@sni_only
def test_a_statistics_body_after_the_time_out_still_makes_the_record(late_stats, app):
    seen = set()

    def tooltip_song():
        song_line = app.tooltip_lines()[1]
        seen.add(song_line)
        return song_line == line(LATE_STATS_SONG)

    def no_other_song():
        try:
            tooltip_song()
        except Exception:  # a tooltip that cannot be read this moment shows nothing else either
            pass
        return app.check_alive() and seen <= {line(LATE_STATS_SONG)}

    wait.until(lambda: app.check_alive() and late_stats.requests("stream", "/stats"), timeout=90,
               what="the first statistics request")
    try:
        wait.until(lambda: app.check_alive() and tooltip_song(), timeout=BODY_DELAY + 60,
                   what="the statistics' song on the tooltip")
    except wait.Timeout as timeout:
        pytest.fail(f"{timeout}; the tooltip showed {sorted(seen)}", pytrace=False)
    # Once more with the popup's refresh, so a second slow answer is judged the same way.
    polls = len(late_stats.requests("stream", "/stats"))
    app.choose_menu_entry("refresh")
    wait.until(lambda: len(late_stats.requests("stream", "/stats")) > polls, timeout=30,
               what="the statistics request of the refresh")
    seen.clear()
    wait.stays(no_other_song, BODY_DELAY + 3, what="the statistics' song alone on the tooltip")
    assert line(WIDGET_SONG) not in seen, f"the record fell back to the widget's song: {seen}"
