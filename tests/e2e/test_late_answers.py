"""Station answers that come after the page has given up on them.

Both now-playing services answer 12 s late, after the page's 9 s race, so every poll leaves two
fetch commands to be answered long after the page moved on; the refresh entry asks for a poll
every 25 s, as a listener clicking it would. Round after round the program must stay up, drop the
late answers and keep the tray's record as the failures leave it. Three rounds already leave late
answers of one round arriving while the next is asked; the soak runs twenty.
"""

import time

import pytest

from helpers import station as station_mod, wait

STATION = "Radio Velkaroth"
FIRST_LINE = "Pierwsza Piosenka - Velkaroth Collective • 128 kbps"
LATE_SONG = "Velkaroth Collective - Spóźniona Piosenka"
LATE_LINE = "Spóźniona Piosenka - Velkaroth Collective • 128 kbps"
RACE_SECONDS = 9  # how long the page waits for an answer
LATE_SECONDS = 12  # past the page's race
ROUND_SECONDS = 25
ROUNDS = 20 if wait.soak() else 3

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


def polled_since(station, moment):
    """Both services asked after that moment."""
    stats = station.requests("stream", "/stats")
    widget = [r for r in station.requests("widget") if r.route.startswith(station_mod.WIDGET_PATH)]
    return any(r.time > moment for r in stats) and any(r.time > moment for r in widget)


def test_late_answers_round_after_round_leave_the_program_running(station, app):
    app.wait_song_line(lambda line: line == FIRST_LINE, "the first song on the tooltip")
    assert app.tooltip_lines() == [STATION, FIRST_LINE, "Stop"]
    # What the late answers carry must never reach the tray.
    station.set_song(LATE_SONG)
    station.fault("stream", "/stats", "delay", LATE_SECONDS)
    station.fault("widget", station_mod.WIDGET_PATH, "delay", LATE_SECONDS)

    for round_number in range(ROUNDS):
        started = time.monotonic()
        chosen = time.time()
        app.choose_menu_entry("refresh")
        # A refresh that comes while a poll still waits for its answers joins that poll.
        wait.until(lambda: app.check_alive() and polled_since(station, chosen - RACE_SECONDS - 1),
                   timeout=30, what=f"round {round_number}: a poll of both services")
        # The pace of the pattern, not a wait for an outcome: the late answers of this round
        # arrive while the next one is prepared.
        time.sleep(max(0.0, started + ROUND_SECONDS - time.monotonic()))
        assert app.tooltip_lines() == [STATION, FIRST_LINE, "Stop"], \
            f"round {round_number}: a late answer reached the tray"

    # The station answers in time again: the next refresh brings its song.
    station.clear_faults()
    app.choose_menu_entry("refresh")
    wait.until(lambda: app.tooltip_lines() == [STATION, LATE_LINE, "Stop"], timeout=60,
               what=f"the song after the station recovered (last: {app.tooltip_lines()!r})")
