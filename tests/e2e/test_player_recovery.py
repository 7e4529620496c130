"""The player against a stream that fails: the reconnection schedule as the station sees it, and a
tray that does not claim to play while nothing plays.

The retry times come from the fake station's request log: each start asks for the stream once, so
the gaps between the stream requests are the player's pauses (plus the short time a start needs
to fail). Tooltips are only readable on StatusNotifierItem desktops, so these run there.
"""

import threading
import time

import pytest

from helpers import extra_routes, wait
from helpers.extra_routes import Answer

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)

RETRY_DELAYS = [2, 4, 8, 16, 30, 30, 30, 30]
# A start that brings no sound counts as failed after this long (the popup page's bound).
START_BOUND = 15
# How much later than its pause a retry may reach the station: the failing start's own answer,
# and timers of a busy machine. Earlier than the pause it never may, except by how much longer the
# earlier request took to reach the station than the later. The first start sets up the most and
# may take seconds on a loaded machine, so the first retry is judged from when play was chosen.
LATE = 3.0
EARLY = 1.0
HEARD = 0.05


def stream_times(station):
    return [r.time for r in station.requests("stream", "/stream")]


def gaps(times):
    return [round(b - a, 2) for a, b in zip(times, times[1:])]


def wait_page_ready(app, station):
    """The play entry finds the page listening once its first poll has gone out."""
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats"), timeout=30,
               what="the popup page's first poll")


def tray_says_playing(app):
    return app.play_status() == "Gra"


def wait_for_stream_requests(app, station, count, timeout, forbid_playing=False):
    def probe():
        app.check_alive()
        if forbid_playing:
            assert not tray_says_playing(app), (
                f"the tray says it plays while the stream answers an error: "
                f"{app.play_status()!r}")
        return len(stream_times(station)) >= count

    wait.until(probe, timeout=timeout, interval=0.25,
               what=f"{count} stream requests (so far at {gaps(stream_times(station))!r} s apart)")
    return stream_times(station)


def play_chosen(app):
    """Chooses the play entry; returns when, on the station log's clock."""
    chosen = time.time()
    app.choose_menu_entry("toggle_play")
    return chosen


def earliest_gaps(times, chosen):
    """The gaps as a lower bound may judge them: the first from the choice, which no retry can
    come before, the others from the previous start's request."""
    return [round(times[1] - chosen, 2)] + gaps(times)[1:]


def assert_gaps(times, chosen, pauses, what):
    measured = gaps(times)
    for number, (gap, earliest, pause) in enumerate(
            zip(measured, earliest_gaps(times, chosen), pauses), start=1):
        assert pause - EARLY <= earliest and gap <= pause + LATE, (
            f"retry {number} came {gap} s after the previous start, expected {pause} s "
            f"({what}); all gaps: {measured!r}, the first from the choice: "
            f"{earliest_gaps(times, chosen)[0]} s")


def test_a_stream_that_fails_each_start_is_retried_on_its_schedule(station, app):
    # An error status and a closed connection: the engine reports this failure twice, as the
    # element's error and as the rejected play request.
    routes = extra_routes.HeaderRoutes(station, "stream")
    routes.set("/stream", Answer(500, b"", "text/plain", declare_length=False))
    wait_page_ready(app, station)

    # The whole schedule is proven with mock timers in the page tests; against the real engine
    # the first four pauses show that each failed start counts once. The soak waits for all eight.
    pauses = RETRY_DELAYS if wait.soak() else RETRY_DELAYS[:4]
    chosen = play_chosen(app)
    total = sum(pauses) + len(pauses) * (LATE + 2) + 30
    times = wait_for_stream_requests(app, station, 1 + len(pauses), timeout=total,
                                     forbid_playing=True)
    assert_gaps(times, chosen, pauses, "one attempt counted per failed start")
    app.check_alive()


def assert_failed_starts(times, chosen, pauses, what):
    """Each gap is the pause after a failure that the engine reported at once, or the pause after
    the start's own bound ran out: never a pause of a doubly counted failure."""
    measured = gaps(times)
    for number, (gap, earliest, pause) in enumerate(
            zip(measured, earliest_gaps(times, chosen), pauses), start=1):
        assert (pause - EARLY <= earliest and gap <= pause + LATE
                or pause + START_BOUND - EARLY <= earliest and gap <= pause + START_BOUND + LATE), (
            f"retry {number} came {gap} s after the previous start, expected {pause} s or "
            f"{pause + START_BOUND} s ({what}); all gaps: {measured!r}, the first from the "
            f"choice: {earliest_gaps(times, chosen)[0]} s")


def test_an_error_status_on_a_kept_alive_connection_is_a_failed_start(station, app, sink_monitor):
    # "HTTP/1.1 500", Content-Length 0, the connection kept open. Depending on the engine's
    # state it reports the failure (twice) or nothing at all.
    station.fault("stream", "/stream", "status", 500)
    wait_page_ready(app, station)

    chosen = play_chosen(app)
    pauses = RETRY_DELAYS[:2]
    times = wait_for_stream_requests(app, station, 3, timeout=sum(pauses) + 2 * START_BOUND + 30,
                                     forbid_playing=True)
    assert_failed_starts(times, chosen, pauses, "a kept-alive error answer")
    assert app.play_status() == "Stop"

    # The stream comes back: the next retry plays, and the tray says so.
    station.clear_faults()
    wait_for_stream_requests(app, station, 4, timeout=START_BOUND + RETRY_DELAYS[2] + 30)
    wait.until(lambda: app.check_alive() and sink_monitor.rms(1.0) > HEARD, timeout=40,
               what="the tone once the stream answers again")
    wait.until(lambda: app.play_status() == "Gra", timeout=20,
               what=lambda: f"the tray's status 'Gra' (last: {app.play_status()!r})")


@pytest.fixture
def silent_stream(station):
    """The stream host answers 200 with audio headers and then sends nothing, holding the
    connection open: no error, no end, no sound."""
    release = threading.Event()
    original = station._route_stream

    def route(handler, entry):
        if entry.route != "/stream":
            return original(handler, entry)
        handler.close_connection = True
        handler.send_response(200)
        handler.send_header("Content-Type", "audio/mpeg")
        handler.send_header("Cache-Control", "no-cache, no-store")
        handler.end_headers()
        handler.wfile.flush()
        release.wait(120)

    station._route_stream = route
    yield station
    release.set()


def test_a_stream_that_never_sends_sound_is_a_failed_start(silent_stream, app):
    station = silent_stream
    wait_page_ready(app, station)
    chosen = play_chosen(app)
    pauses = [START_BOUND + RETRY_DELAYS[0]]
    times = wait_for_stream_requests(app, station, 2, timeout=sum(pauses) + 30,
                                     forbid_playing=True)
    assert_gaps(times, chosen, pauses, f"a start without sound fails after {START_BOUND} s")
    app.check_alive()
