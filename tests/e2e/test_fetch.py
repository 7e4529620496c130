"""The pages' HTTP client against a misbehaving statistics service: redirects out of the admitted
addresses are refused before anything is sent, oversized bodies fail without harm, and cookies the
station sets survive a restart of the program.

The statistics and the widget service tell different songs here, so the tooltip shows which of the
two the record came from. Tooltip texts are only published by StatusNotifierItems, and nothing of
this concerns the notification area itself, so these run on that tray kind only.
"""

import json
import os
import signal
import stat

import pytest

from helpers import app as app_mod, extra_routes, wait
from helpers.extra_routes import Answer, json_answer, redirect

STATION = "Radio Velkaroth"
STREAM_ORIGIN = "https://stream.radiovelkaroth.pl:11608"
ELSEWHERE = "evil.invalid"
ELSEWHERE_ADDRESS = "127.0.0.14"
STREAM_ADDRESS = "127.0.0.11"
LIMIT = 4 * 1024 * 1024  # the HTTP client's own bound for any body
STATS_LIMIT = 64 * 1024  # what the popup page accepts of the statistics service

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


def line(title, artist):
    return f"{title} - {artist} • 128 kbps"


def set_songs(station, stats_song, widget_song):
    """The statistics tell one song, the widget service another."""
    station.set_song(widget_song)
    station.set_song(stats_song, widget_lags=True)


def refresh_until(app, expected, timeout=90, what=None):
    """Asks for fresh information until the tooltip's song line is the expected one. A refresh
    that arrives during a poll joins it, so one request may not be enough."""
    app.choose_menu_entry("refresh")
    return app.wait_song_line(lambda line: line == expected,
                              what or f"the tooltip song line {expected!r}",
                              timeout=timeout, ask_every=20)


@pytest.fixture
def stream_routes(station):
    return extra_routes.HeaderRoutes(station, "stream")


@pytest.fixture
def listeners(e2e):
    """Where refused redirects would lead: another host, and the stream host on port 443."""
    extra_routes.map_host(os.path.join(e2e.dir, "hosts"), ELSEWHERE, ELSEWHERE_ADDRESS)
    opened = {
        "elsewhere-https": extra_routes.Listener(ELSEWHERE_ADDRESS, 443),
        "elsewhere-http": extra_routes.Listener(ELSEWHERE_ADDRESS, 80),
        "stream-host-443": extra_routes.Listener(STREAM_ADDRESS, 443),
    }
    yield opened
    for listener in opened.values():
        listener.close()


# (Location of the /stats answer, its status, what must stay untouched)
REFUSED_REDIRECTS = [
    (f"https://{ELSEWHERE}/", 302, "elsewhere-https"),
    (f"http://{ELSEWHERE}/stats?sid=1&json=1", 301, "elsewhere-http"),
    (f"//{ELSEWHERE}/stats", 307, "elsewhere-https"),  # relative to the scheme
    ("https://stream.radiovelkaroth.pl/stats?sid=1&json=1", 308, "stream-host-443"),
    ("http://stream.radiovelkaroth.pl:11608/stats?sid=1&json=1", 303, "stream-plain"),
    ("https://radiovelkaroth.pl/", 302, "site-home"),
    ("/stats-hop", 307, "elsewhere-https"),  # an admitted hop first, then out of scope
]


def untouched(station, listeners, target):
    if target == "stream-plain":
        return not any(role == "stream" for role, _ in station.tls_failures)
    if target == "site-home":
        return not station.requests("site", "/")
    return listeners[target].count() == 0


def test_redirects_are_followed_only_inside_the_admitted_addresses(station, stream_routes,
                                                                   listeners, app):
    # An admitted target is followed: the record then comes from the statistics.
    moved = "/stats-moved"
    stream_routes.set(moved, lambda: json_answer(station.stats_answer()))
    stream_routes.set("/stats", redirect(f"{STREAM_ORIGIN}{moved}?sid=1&json=1", 302))
    set_songs(station, "Statystyki - Runda Zero", "Widzet - Runda Zero")
    refresh_until(app, line("Runda Zero", "Statystyki"))
    assert station.requests("stream", moved)

    stream_routes.set("/stats-hop", redirect(f"https://{ELSEWHERE}/hop", 302))
    for number, (location, status, target) in enumerate(REFUSED_REDIRECTS, start=1):
        stream_routes.set("/stats", redirect(location, status))
        set_songs(station, f"Statystyki - Runda {number}", f"Widzet - Runda {number}")
        refresh_until(app, line(f"Runda {number}", "Widzet"),
                      what=f"the widget's song after a redirect to {location!r}")
        assert untouched(station, listeners, target), f"the redirect to {location!r} was followed"
        if location == "/stats-hop":
            assert station.requests("stream", "/stats-hop"), "the admitted first hop was not taken"
    # Nothing that was refused got through late either.
    wait.stays(lambda: all(untouched(station, listeners, t) for _, _, t in REFUSED_REDIRECTS),
               1.0, what="no request to a refused address")


def stats_body(station, size):
    """The statistics as JSON padded with spaces to exactly `size` bytes."""
    body = json.dumps(station.stats_answer(), ensure_ascii=False).encode("utf-8")
    assert len(body) < size
    return body + b" " * (size - len(body))


# (body size, whether the answer declares its length, whether the statistics get through)
BODIES = [
    (STATS_LIMIT, True, True),
    (STATS_LIMIT + 1, True, False),
    (STATS_LIMIT + 1, False, False),
    (STATS_LIMIT, False, True),
    (LIMIT + 1, True, False),
    (3 * LIMIT, False, False),
]


def test_bodies_over_the_bound_fail_and_leave_the_program_responsive(station, stream_routes,
                                                                    app, desktop):
    _check_bodies(station, stream_routes, app)


def _check_bodies(station, stream_routes, app):
    for number, (size, declared, admitted) in enumerate(BODIES, start=1):
        set_songs(station, f"Statystyki - Cialo {number}", f"Widzet - Cialo {number}")
        stream_routes.set("/stats", lambda size=size, declared=declared: Answer(
            200, stats_body(station, size), "application/json", declare_length=declared))
        source = "Statystyki" if admitted else "Widzet"
        refresh_until(app, line(f"Cialo {number}", source),
                      what=f"the {source} song with a {size}-byte body "
                           f"({'declared' if declared else 'undeclared'} length)")
    # The menu still acts: the popup opens on request.
    app.choose_menu_entry("toggle_window")
    wait.until(lambda: any("_NET_WM_WINDOW_TYPE_DIALOG" in w["type"]
                           and w["map_state"] == "IsViewable" for w in app.windows()),
               timeout=20, what="the popup to open from the menu")


COOKIE = ("rv_e2e", "kruche-ciastko-1")


def cookie_sent(request):
    header = request.headers.get("Cookie", "")
    return f"{COOKIE[0]}={COOKIE[1]}" in [part.strip() for part in header.split(";")]


@pytest.mark.parametrize("ending", ["quit", "kill"])
def test_cookies_set_by_the_station_are_sent_again_after_a_restart(station, stream_routes, app,
                                                                   desktop, procs, binary,
                                                                   ending):
    stream_routes.set("/stats", lambda: json_answer(station.stats_answer(), headers=[
        ("Set-Cookie", f"{COOKIE[0]}={COOKIE[1]}; Max-Age=86400; Path=/; Secure; HttpOnly")]))
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats"), timeout=60,
               what="the first statistics request")
    # Within the same run the next request already carries it.
    wait.until(lambda: (app.choose_menu_entry("refresh") or True)
               and any(cookie_sent(r) for r in station.requests("stream", "/stats")),
               timeout=60, interval=2.0, what="a statistics request with the cookie")

    cookie_file = os.path.join(extra_routes.data_dir(desktop), ".cookies")
    app.exit_expected = True
    if ending == "quit":
        app.choose_menu_entry("quit")
        assert extra_routes.wait_for_exit(app.proc) == 0
    else:
        os.kill(app.pid, signal.SIGKILL)
        extra_routes.wait_for_exit(app.proc)
    assert stat.S_IMODE(os.stat(cookie_file).st_mode) == 0o600
    with open(cookie_file) as f:
        assert COOKIE[1] in f.read()

    stats_before = len(station.requests("stream", "/stats"))
    widget_before = len(station.requests("widget"))
    again = app_mod.App(binary, desktop, procs).start(name="app-again")
    again.wait_for_tray()
    first = wait.until(lambda: again.check_alive()
                       and station.requests("stream", "/stats")[stats_before:],
                       timeout=60, what="the first statistics request after the restart")[0]
    assert cookie_sent(first), first.headers
    # The cookie belongs to the stream host: the other services never see it.
    wait.until(lambda: again.check_alive() and station.requests("widget")[widget_before:],
               timeout=30, what="a widget request after the restart")
    assert not any(cookie_sent(r) for r in station.requests() if r.server != "stream")
