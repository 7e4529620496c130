"""The metadata loop's timer while the popup is hidden, and an unchanged cover across polls, both
read from the fake station's request log.

A hidden page's timers are the engine's to align: the loop must still keep its period. Its poll
times are the statistics requests the station logs; only the timer polls while nothing else asks.
"""

import time

import pytest

from helpers import extra_routes, station as station_mod, wait
from helpers.extra_routes import Answer

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)

PERIOD = 15.0
FIRST_BACKOFF = 30.0
# The log notes when a request arrived; the page's own work before sending it varies a little.
# An engine that aligns hidden timers to whole seconds adds a full second to each period.
TOLERANCE = 0.6
# No view of the cover loads it later than this after the record that names it.
QUIET = 4.0
COVER_PATH = "/covers/unchanged.png"
COVER_URL = f"https://radiovelkaroth.pl{COVER_PATH}"


def stats_times(station):
    return [r.time for r in station.requests("stream", "/stats")]


def popup_mapped(app):
    popups = [w for w in app.windows() if "_NET_WM_WINDOW_TYPE_DIALOG" in w["type"]]
    return len(popups) == 1 and popups[0]["map_state"] == "IsViewable"


def toggle_popup(app, shown):
    app.choose_menu_entry("toggle_window")
    wait.until(lambda: app.check_alive() and popup_mapped(app) == shown, timeout=20,
               what=f"the popup to be {'shown' if shown else 'hidden'}")


def wait_for_polls(app, station, count, timeout):
    wait.until(lambda: app.check_alive() and len(stats_times(station)) >= count,
               timeout=timeout, what=f"{count} statistics polls")
    return stats_times(station)


def test_a_hidden_popup_keeps_the_loop_period_and_its_back_off(station, app):
    wait_for_polls(app, station, 1, timeout=30)
    # Shown and hidden again: from then on the page counts as hidden to the engine.
    shown_at = len(stats_times(station))
    toggle_popup(app, True)
    # Showing asks for a poll at once; it must be in the log before the timer's are counted.
    wait_for_polls(app, station, shown_at + 1, timeout=20)
    toggle_popup(app, False)
    # The first timer poll after hiding: nothing but the timer asks from here on.
    start = len(wait_for_polls(app, station, len(stats_times(station)) + 1, timeout=PERIOD + 10))
    # The engine starts aligning a hidden page's timers only a minute or so after hiding it: the
    # soak polls well past that; a gating run judges the first periods.
    healthy = 8 if wait.soak() else 3
    times = wait_for_polls(app, station, start + healthy, timeout=healthy * PERIOD + 20)
    measured = [b - a for a, b in zip(times[start - 1:], times[start:])]
    for gap in measured:
        assert abs(gap - PERIOD) <= TOLERANCE, f"hidden poll intervals {measured!r} s"

    # Both services fail: the next poll comes one back-off period later, still on time.
    station.fault("stream", "/stats", "status", 503)
    station.fault("widget", station_mod.WIDGET_PATH, "status", 503)
    failed = len(wait_for_polls(app, station, len(stats_times(station)) + 1, timeout=PERIOD + 10))
    times = wait_for_polls(app, station, failed + 1, timeout=FIRST_BACKOFF + 20)
    gap = times[failed] - times[failed - 1]
    assert abs(gap - FIRST_BACKOFF) <= TOLERANCE, f"the first back-off interval was {gap:.2f} s"
    assert not popup_mapped(app)


def cover_downloads(station):
    return station.requests("site", COVER_PATH)


def test_an_unchanged_cover_is_downloaded_once_per_view_not_once_per_poll(station, app):
    # A real picture that any cache may keep for a day.
    routes = extra_routes.HeaderRoutes(station, "site")
    routes.set(COVER_PATH, Answer(200, extra_routes.png(64, 64, (30, 90, 160)), "image/png",
                                  [("Cache-Control", "public, max-age=86400")],
                                  declare_length=False))
    station.widget_cover = COVER_URL
    wait.until(lambda: app.check_alive() and cover_downloads(station), timeout=40,
               what="the first download of the cover")

    def poll_from_menu():
        before = len(stats_times(station))
        app.choose_menu_entry("refresh")
        wait_for_polls(app, station, before + 1, timeout=30)

    # Each view of the cover (popup, toast, the system's media display) loads it once, within a
    # poll or two; the log is quiet for a while after the last of them.
    poll_from_menu()
    wait.until(lambda: app.tooltip_lines()[1].startswith("Pierwsza Piosenka"), timeout=20,
               what="the song in the tooltip")
    wait.until(lambda: time.time() - cover_downloads(station)[-1].time >= QUIET, timeout=40,
               what="the first downloads of the cover to be over")
    settled = len(cover_downloads(station))
    for _ in range(5):
        poll_from_menu()
    # The last poll's record reaches every page well within this.
    wait.stays(lambda: len(cover_downloads(station)) == settled, 5.0,
               what=f"no new download of the unchanged cover after {settled}")
    app.check_alive()
