"""Answers whose headers come at once and whose bodies then trickle, a byte every 20 s: the fetch
bridge must neither wait for them for ever nor let them hold up the other requests.

The statistics once trickled and the metadata loop polled once and never again; two trickling
history answers held both connections to the stream host and every later request of the bridge
queued behind them. Here the loop's polls are read from the station's request log: only the
loop's timer asks for them, so they come one period apart, whatever the trickles do.
"""

import pytest

from helpers import station as station_mod, wait

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)

PERIOD = 15.0
# As in the loop's rhythm test: the log notes when a request arrived, and the page's own work
# before sending it varies a little.
TOLERANCE = 1.0
SECONDS_PER_BYTE = 20
POLLS = 6  # timer polls measured while the answers trickle
WIDGET_FIRST = "Widzet - Pierwsza Kropla"
WIDGET_SECOND = "Widzet - Druga Kropla"


def line(song):
    artist, title = song.split(" - ", 1)
    return f"{title} - {artist} • 128 kbps"


def stats_times(station):
    return [r.time for r in station.requests("stream", "/stats")]


def wait_for_polls(app, station, count, timeout):
    wait.until(lambda: app.check_alive() and len(stats_times(station)) >= count,
               timeout=timeout, what=lambda: f"{count} statistics polls "
                                             f"(so far {len(stats_times(station))})")
    return stats_times(station)


def assert_timer_rhythm(app, station, polls):
    """From the next timer poll on, `polls` more polls, each one period after the one before."""
    start = len(wait_for_polls(app, station, len(stats_times(station)) + 1, PERIOD + 10))
    times = wait_for_polls(app, station, start + polls, timeout=polls * PERIOD + 30)
    gaps = [b - a for a, b in zip(times[start - 1:start + polls - 1], times[start:start + polls])]
    assert all(abs(gap - PERIOD) <= TOLERANCE for gap in gaps), f"poll intervals {gaps!r} s"


def tooltip_song_is(app, song):
    return app.check_alive() and app.tooltip_lines()[1] == line(song)


def test_a_trickling_statistics_body_leaves_the_loop_its_rhythm_and_the_widget_its_say(station,
                                                                                      app):
    station.widget_song = WIDGET_FIRST
    station.fault("stream", "/stats", "trickle", SECONDS_PER_BYTE)
    wait_for_polls(app, station, 1, timeout=60)
    wait.until(lambda: tooltip_song_is(app, WIDGET_FIRST), timeout=3 * PERIOD,
               what=lambda: f"the widget's song on the tooltip ({app.tooltip_lines()!r})")
    assert_timer_rhythm(app, station, POLLS)
    # Still the widget's word, song after song.
    station.widget_song = WIDGET_SECOND
    wait.until(lambda: tooltip_song_is(app, WIDGET_SECOND), timeout=3 * PERIOD,
               what=lambda: f"the widget's next song on the tooltip ({app.tooltip_lines()!r})")


def history_requests(station):
    return station.requests("stream", "/played")


def test_two_trickling_history_answers_hold_up_no_other_request(station, app):
    station.fault("stream", "/played", "trickle", SECONDS_PER_BYTE)
    wait.until(lambda: app.check_alive() and history_requests(station), timeout=60,
               what="the first history request")
    # A new song brings a second history request while the first one still trickles.
    station.set_song("Velkaroth Collective - Druga Piosenka")
    app.choose_menu_entry("refresh")
    wait.until(lambda: app.check_alive() and len(history_requests(station)) >= 2,
               timeout=3 * PERIOD, what="a second history request")
    assert_timer_rhythm(app, station, POLLS)
    station.set_song("Velkaroth Collective - Trzecia Piosenka")
    wait.until(lambda: tooltip_song_is(app, "Velkaroth Collective - Trzecia Piosenka"),
               timeout=3 * PERIOD,
               what=lambda: f"the next song on the tooltip ({app.tooltip_lines()!r})")
    widget = [r for r in station.requests("widget") if r.route.startswith(station_mod.WIDGET_PATH)]
    assert widget, "the widget service was never asked"
