"""The popup page's player, driven from the tray menu and heard at the session's null sink.

The popup window is created hidden and its page keeps running: the tray menu's play entry starts
the stream in that page (and brings the popup up), and hiding the popup does not stop it.
"""

import statistics

import pytest

from helpers import app as app_mod, wait

HEARD = 0.05  # the tone measures about 0.3 at the default level; silence measures 0
SILENT = 0.01
POPUP_TYPE = "_NET_WM_WINDOW_TYPE_DIALOG"
# A level chosen in the popup that is clearly below the default 0.9, yet well audible.
CHOSEN_STEPS = 50  # of 0.01 each from the slider's minimum


def stream_requests(station):
    return station.requests("stream", "/stream")


def wait_page_ready(app, station):
    """The popup page listens for the play entry's event once it has its configuration, and it
    asks for it before its first poll: until then a choice of the entry finds nobody listening."""
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats"), timeout=30,
               what="the popup page's first poll")


def level(sink_monitor, takes=3):
    """The sink's loudness over a few short recordings (their median, so that one recording cut
    by a start or a reconnection does not decide)."""
    return statistics.median(sink_monitor.rms(1.0) for _ in range(takes))


def wait_heard(app, sink_monitor, threshold=HEARD, what="the tone at the sink"):
    return wait.until(lambda: app.check_alive() and sink_monitor.rms(1.0) > threshold,
                      timeout=40, what=what)


def popup(app):
    found = [w for w in app.windows() if POPUP_TYPE in w["type"]]
    assert len(found) == 1, app.windows()
    return found[0]


def wait_popup_mapped(app, mapped):
    state = "IsViewable" if mapped else "IsUnMapped"
    return wait.until(lambda: popup(app)["map_state"] == state and popup(app), timeout=20,
                      what=f"the popup to be {'shown' if mapped else 'hidden'}")


def hide_popup(app):
    if app.desktop.tray_kind == "sni":
        app.choose_menu_entry("toggle_window")
    else:
        app.click_icon()  # the icon's click (or the focus it takes away) hides the popup
    wait_popup_mapped(app, False)


def play_state_in_tray(app, playing):
    """What the StatusNotifierItem tells of the playing flag: the tooltip's last line (when it
    is served) and the play entry's label."""
    status, label = ("Gra", "Zatrzymaj") if playing else ("Stop", "Odtwórz")
    wait.until(lambda: app.play_status() == status, timeout=20,
               what=lambda: f"the tray's status {status!r} (last: {app.play_status()!r})")
    assert app.item.menu().layout()[1]["label"] == label


def test_menu_plays_the_stream_through_hiding_and_a_dropped_connection(station, app, desktop,
                                                                       sink_monitor, tray_kind):
    assert popup(app)["map_state"] == "IsUnMapped"
    wait_page_ready(app, station)
    assert sink_monitor.rms(1.0) < SILENT, "nothing plays before the play entry is chosen"

    app.choose_menu_entry("toggle_play")
    first = wait.until(lambda: app.check_alive() and stream_requests(station), timeout=30,
                       what="the stream request")[0]
    # Every start asks for a fresh address, so that no cached answer is replayed.
    assert first.query.get("_", "").isdigit(), first.path
    wait_heard(app, sink_monitor)
    if tray_kind == "sni":
        play_state_in_tray(app, True)

    # The play entry brings the popup up; hidden again, it leaves the stream playing.
    wait_popup_mapped(app, True)
    hide_popup(app)
    assert level(sink_monitor) > HEARD
    wait.stays(lambda: popup(app)["map_state"] == "IsUnMapped", 1.0, what="the popup hidden")
    assert level(sink_monitor) > HEARD
    assert len(stream_requests(station)) == 1, "hiding the popup should not touch the stream"

    # The server hangs up: the player comes back by itself after its first pause.
    station.drop_streams()
    wait.until(lambda: app.check_alive() and len(stream_requests(station)) >= 2
               and station.active_streams() == 1, timeout=30,
               what="the player to connect again after the server dropped the stream")
    again = stream_requests(station)[1]
    assert again.query.get("_", "").isdigit() and again.path != first.path
    wait_heard(app, sink_monitor, what="the tone after the reconnection")

    app.choose_menu_entry("toggle_play")
    wait.until(lambda: app.check_alive() and station.active_streams() == 0, timeout=20,
               what="the stream connection to end")
    wait.until(lambda: sink_monitor.rms(1.0) < SILENT, timeout=20, what="silence at the sink")
    if tray_kind == "sni":
        play_state_in_tray(app, False)
    # A stop is a stop: no reconnection follows it.
    wait.stays(lambda: station.active_streams() == 0, 4.0, what="no stream after the stop")


def choose_volume_in_popup(app, desktop, steps):
    """Shows the popup (unless it is up already) and sets the volume slider with the keyboard as a user would: focus moves
    from the header over the play button to the slider, Home takes it to 0, each Right adds one
    step."""
    if popup(app)["map_state"] != "IsViewable":
        app.choose_menu_entry("toggle_window")
    window = wait_popup_mapped(app, True)
    x = desktop.x
    # A click on the station's name (no control there) gives the page the keyboard focus and a
    # starting point for the focus order.
    x.run("xdotool", "mousemove", "--sync", str(window["x"] + 170), str(window["y"] + 24),
          "click", "1")
    x.run("xdotool", "key", "--delay", "60", "Tab", "Tab", "Home")
    x.run("xdotool", "key", "--delay", "15", *(["Right"] * steps))


@pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
def test_volume_chosen_in_the_popup_is_kept_over_a_restart(station, app, desktop, procs,
                                                           binary, sink_monitor):
    wait_page_ready(app, station)
    app.choose_menu_entry("toggle_play")
    wait_heard(app, sink_monitor)
    default_level = level(sink_monitor)

    choose_volume_in_popup(app, desktop, CHOSEN_STEPS)
    wait.until(lambda: app.check_alive() and sink_monitor.rms(1.0) < 0.75 * default_level,
               timeout=20, what="the sink to get quieter after the slider moved")
    chosen_level = level(sink_monitor)
    assert chosen_level > SILENT, "the chosen level is not silence"

    app.exit_expected = True
    app.choose_menu_entry("quit")
    wait.until(lambda: app.proc.poll() is not None, timeout=30, what="the program to quit")
    wait.until(lambda: station.active_streams() == 0, timeout=20,
               what="the stream to end with the program")

    polls = len(station.requests("stream", "/stats"))
    again = app_mod.App(binary, desktop, procs).start(name="app-again")
    again.wait_for_tray()
    wait.until(lambda: again.check_alive() and len(station.requests("stream", "/stats")) > polls,
               timeout=30, what="the restarted popup page's first poll")
    again.choose_menu_entry("toggle_play")
    wait_heard(again, sink_monitor, threshold=SILENT, what="the tone after the restart")
    restarted_level = level(sink_monitor)
    assert restarted_level < 0.75 * default_level, (
        f"after the restart the sink measures {restarted_level:.3f}, as loud as the default "
        f"level ({default_level:.3f}); the chosen level ({chosen_level:.3f}) was not kept")
    assert 0.75 * chosen_level < restarted_level < 1.33 * chosen_level, (
        f"the restarted level {restarted_level:.3f} differs from the chosen {chosen_level:.3f}")
    again.check_alive()
