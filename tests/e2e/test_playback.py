"""The stream is heard: the player plays the station's stream into the session's only sound
output, and a stop silences it and ends the connection."""

import pytest

from helpers import wait

HEARD = 0.05  # the tone's RMS is about 0.35; silence measures 0
SILENT = 0.01

pending_player = pytest.mark.xfail(reason="the popup page does not start the stream yet",
                                   strict=False)


def wait_for_stream(app, station):
    return wait.until(lambda: app.check_alive() and station.requests("stream", "/stream"),
                      timeout=30, what="the player's stream request")


@pending_player
def test_play_entry_plays_the_stream_and_a_second_choice_stops_it(station, app, sink_monitor,
                                                                  tray_kind):
    app.choose_menu_entry("toggle_play")
    request = wait_for_stream(app, station)[0]
    # Every start asks for a fresh address, so no cached answer is replayed.
    assert request.query.get("_", "").isdigit()
    wait.until(lambda: sink_monitor.rms(1.0) > HEARD, timeout=30, what="the tone at the sink")
    if tray_kind == "sni":
        wait.until(lambda: app.tooltip_lines()[-1] == "Gra", timeout=15, what="status Gra")
        assert app.item.menu().layout()[1]["label"] == "Zatrzymaj"

    app.choose_menu_entry("toggle_play")
    wait.until(lambda: station.active_streams() == 0, timeout=20,
               what="the stream connection to end")
    wait.until(lambda: sink_monitor.rms(1.0) < SILENT, timeout=20, what="silence at the sink")
    if tray_kind == "sni":
        wait.until(lambda: app.tooltip_lines()[-1] == "Stop", timeout=15, what="status Stop")
        assert app.item.menu().layout()[1]["label"] == "Odtwórz"
