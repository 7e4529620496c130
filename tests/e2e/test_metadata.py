"""The now-playing record as the tray shows it, from a popup page that is never opened.

Tooltip texts are readable only on StatusNotifierItem desktops (an XEmbed tooltip is drawn inside
the program), so these tests run there. One program start carries a whole story: the song arrives,
the statistics service fails and the widget service still names the song, then both fail and the
station is only marked offline while the loop backs off.
"""

import time

import pytest

from helpers import station as station_mod, wait

STATION = "Radio Velkaroth"
FIRST_SONG = "Velkaroth Collective - Pierwsza Piosenka"
FIRST_LINE = "Pierwsza Piosenka - Velkaroth Collective • 128 kbps"
WIDGET_SONG = "Zespół Widżetu - Tylko Z Widżetu"
WIDGET_LINE = "Tylko Z Widżetu - Zespół Widżetu • 96 kbps"
HEALTHY_PERIOD = 15.0
# Long enough for three ticks of a loop that kept its healthy rhythm after a failure; a loop that
# backs off (30 s, then 45 s) polls at most once in it.
BACKOFF_WINDOW = HEALTHY_PERIOD * 3 + 5

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


def stats_polls(station):
    return station.requests("stream", "/stats")


def widget_polls(station):
    return [r for r in station.requests("widget") if r.route.startswith(station_mod.WIDGET_PATH)]


def wait_for_tooltip(app, lines, timeout=30):
    return wait.until(lambda: app.tooltip_lines() == lines, timeout=timeout,
                      what=f"the tooltip {lines!r} (last: {app.tooltip_lines()!r})")


def popup_hidden(app):
    popups = [w for w in app.windows() if "_NET_WM_WINDOW_TYPE_DIALOG" in w["type"]]
    return len(popups) == 1 and popups[0]["map_state"] == "IsUnMapped"


def refresh_and_wait_for_poll(app, station):
    """Asks for a poll from the tray menu and waits until both services have been asked."""
    stats, widget = len(stats_polls(station)), len(widget_polls(station))
    app.choose_menu_entry("refresh")
    wait.until(lambda: app.check_alive() and len(stats_polls(station)) > stats
               and len(widget_polls(station)) > widget, timeout=30,
               what="a poll of both services after the refresh entry")


def test_record_follows_the_services_as_they_fail(station, app):
    # Within the first poll, without the popup ever having been shown.
    station.set_song(FIRST_SONG)
    wait_for_tooltip(app, [STATION, FIRST_LINE, "Stop"])
    assert len(stats_polls(station)) <= 2, "the song should arrive with the first poll or so"
    assert popup_hidden(app)

    # Statistics refused: the widget's own song line and bitrate make the record.
    station.fault("stream", "/stats", "status", 503)
    station.widget_song = WIDGET_SONG
    station.bitrate = "96"
    refresh_and_wait_for_poll(app, station)
    wait_for_tooltip(app, [STATION, WIDGET_LINE, "Stop"])

    # Both refused: the record keeps the last song and is only marked offline, so the tooltip
    # does not change, and the loop slows down.
    station.fault("widget", station_mod.WIDGET_PATH, "status", 503)
    refresh_and_wait_for_poll(app, station)
    failed_at = time.time()
    wait.stays(lambda: app.tooltip_lines() == [STATION, WIDGET_LINE, "Stop"], 3.0,
               what="the tooltip of the last song while both services fail")
    time.sleep(max(0.0, failed_at + BACKOFF_WINDOW - time.time()))
    app.check_alive()
    later = [r for r in stats_polls(station) if r.time > failed_at]
    assert len(later) <= 1, (
        f"{len(later)} statistics polls within {BACKOFF_WINDOW:.0f} s after a failed poll; "
        "a loop that backs off polls at most once in that time")
    assert app.tooltip_lines() == [STATION, WIDGET_LINE, "Stop"]


@pytest.fixture
def dead_station(station):
    """Both now-playing services fail from the start: the statistics with an error status, the
    widget service by refusing connections."""
    station.fault("stream", "/stats", "status", 503)
    station.stop("widget")
    return station


def test_services_down_from_start_give_the_station_name(dead_station, app):
    wait.until(lambda: app.check_alive() and stats_polls(dead_station), timeout=30,
               what="the first poll")
    wait.stays(lambda: app.tooltip_lines() == [STATION, STATION, "Stop"], 3.0,
               what="the station name on the tooltip's second line")
    # The widget service comes back: its answer alone replaces the offline record.
    dead_station.start("widget")
    refresh_and_wait_for_poll(app, dead_station)
    wait_for_tooltip(app, [STATION, FIRST_LINE, "Stop"])
