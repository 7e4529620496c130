"""Around the player: the toast on a song change, the recently played list and the system's media
player interface (MPRIS), against the fake station.

The pages' texts are read through the accessibility tree, in sessions that start its bus; the
toast's cover is judged by its pixels (a cover of a colour nothing else on the card has).
"""

import os
import time

import pytest
from gi.repository import GLib

from helpers import app as app_mod, extra_a11y, extra_routes, extra_screen, wait

STATION = "Radio Velkaroth"
POPUP_DOCUMENT = "Radio Velkaroth"
TOAST_DOCUMENT = "Radio Velkaroth - teraz gra"
POPUP_TYPE = "_NET_WM_WINDOW_TYPE_DIALOG"
TOAST_TYPE = "_NET_WM_WINDOW_TYPE_NOTIFICATION"
COVER_RGB = (30, 100, 240)  # nothing in the logo or the card's colours comes near it
COVER_PATH = "/covers/e2e-blue.png"
COVER_URL = "https://radiovelkaroth.pl" + COVER_PATH
# Inside the 310 x 86 card: the cover's cell under the header, and the text column beside it.
COVER_AREA = (0, 14, 72, 86)
TEXT_AREA = (72, 14, 310, 86)
LOGO_RGB = (196, 30, 58)
# Titles that share little, so that their track lines cover different pixels.
TITLES = ["Żelazny Szlak Północy", "Mgła", "Ciemna Dolina Wilków i Kruków", "Ogień", "Burza"]
MPRIS_PREFIX = "org.mpris.MediaPlayer2."
MPRIS_PATH = "/org/mpris/MediaPlayer2"
PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player"
HEARD = 0.05
SILENT = 0.01


def window_of(app, window_type):
    found = [w for w in app.windows() if window_type in w["type"]]
    assert len(found) == 1, f"expected one {window_type} window, found {app.windows()}"
    return found[0]


def visible(app, window_type):
    return window_of(app, window_type)["map_state"] == "IsViewable"


def first_record(app, station):
    """Waits for the first titled record: it never brings the toast, later changes do."""
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats")
               and station.requests("widget"), timeout=60, what="the first polls")
    if app.desktop.tray_kind == "sni":
        app.wait_song_line(lambda line: line.startswith("Pierwsza Piosenka"), "the first song in the tooltip")
    else:
        # The first record's last request (the cover lookup for a song without a cover).
        wait.until(lambda: station.requests("site"), timeout=60, what="the cover lookup")


class Toasts:
    """Brings the toast up with new songs and catches it on screen before it hides again."""

    def __init__(self, app, station, desktop, name):
        self.app = app
        self.station = station
        self.desktop = desktop
        self.name = name
        self.count = 0
        self.song = None

    def change_song(self, cover):
        # The tray menu is reached through the icon, which a showing toast may cover.
        wait.until(lambda: self.geometry() is None, timeout=30, what="the last toast to hide")
        self.count += 1
        self.station.widget_cover = COVER_URL if cover else ""
        self.song = ("Zespół Testowy", TITLES[self.count % len(TITLES)])
        self.station.set_song(" - ".join(self.song))
        self.app.choose_menu_entry("refresh")
        self.shown_at = time.monotonic()

    def geometry(self):
        toast = window_of(self.app, TOAST_TYPE)
        if toast["map_state"] != "IsViewable":
            return None
        return toast["x"], toast["y"], toast["width"], toast["height"]

    def catch(self, cover, accept, label, timeout=120):
        """A screenshot of the toast for a new song that `accept` takes. A toast that hides
        before it is caught (a slow machine) is brought back with the next song."""
        self.change_song(cover)
        path = extra_screen.artifact_path(f"extra-{self.name}-{label}.png")

        def attempt():
            self.app.check_alive()
            geometry = self.geometry()
            if geometry is None:
                if time.monotonic() - self.shown_at > 15:
                    self.change_song(cover)
                return None
            picture = extra_screen.grab(self.desktop.display, geometry, path)
            if self.geometry() != geometry:
                return None  # hidden or moved while grabbing
            if not accept(picture):
                return None
            # The card's track line, as the page tells it.
            headings = [n["text"] for n in extra_a11y.nodes(self.desktop, TOAST_DOCUMENT, "heading")]
            return picture if headings == [self.display_line()] else None

        return wait.until(attempt, timeout=timeout, interval=0.2,
                          what=f"the toast with {label} on screen")

    def display_line(self):
        title, artist = self.song[1], self.song[0]
        return f"{title} - {artist}"


@pytest.fixture
def a11y_app(binary, desktop, procs, station):
    """The program with its accessibility bridge on, in a session with an accessibility bus."""
    if not extra_a11y.available():
        pytest.skip(f"no accessibility bus launcher ({extra_a11y.LAUNCHER})")
    extra_a11y.start_bus(desktop, procs)
    program = app_mod.App(binary, desktop, procs).start(
        extra_env={**app_mod.TRACE_ENV, **extra_a11y.PROGRAM_ENV})
    program.wait_for_tray()
    yield program
    if program.proc.poll() is not None and not program.exit_expected:
        pytest.fail(f"the program ended during the test with code {program.proc.returncode}:\n"
                    + program.log()[-3000:], pytrace=False)


@pytest.fixture
def cover_station(station):
    station.answer("site", COVER_PATH, extra_routes.png(16, 16, COVER_RGB), content_type="image/png")
    return station


def test_song_change_shows_the_toast_with_title_and_cover_and_a_click_opens_the_popup(
        cover_station, a11y_app, desktop, tray_kind):
    station = cover_station
    app = a11y_app
    first_record(app, station)
    toasts = Toasts(app, station, desktop, f"toast-{tray_kind}")

    def blue_cover(picture):
        return picture.count_near(COVER_RGB, area=COVER_AREA) > 1500

    def logo_only(picture):
        return (len(picture.colours()) > 20 and picture.count_near(COVER_RGB) == 0
                and picture.count_near(LOGO_RGB, tolerance=40, area=COVER_AREA) > 30)

    logo = toasts.catch(cover=False, accept=logo_only, label="logo")
    assert not visible(app, POPUP_TYPE)
    if tray_kind == "sni":
        assert app.tooltip_lines()[1].startswith(toasts.display_line())

    covered = toasts.catch(cover=True, accept=blue_cover, label="cover")
    assert len(covered.colours()) > 20, "the toast is one flat colour"
    # The track line was drawn again for the new song: the text column changed.
    assert covered.differing(logo, TEXT_AREA) > 100
    if tray_kind == "sni":
        assert app.tooltip_lines()[1].startswith(toasts.display_line())
    assert station.requests("site", COVER_PATH), "the cover was never loaded"

    # A click on the card opens the popup and puts the toast away.
    def click_toast():
        geometry = toasts.geometry()
        if geometry is None:
            toasts.change_song(cover=True)
            wait.until(toasts.geometry, timeout=30, what="the toast to show again")
            geometry = toasts.geometry()
        x, y, width, height = geometry
        desktop.x.run("xdotool", "mousemove", "--sync", str(x + width // 2),
                      str(y + height // 2 + 10), "click", "1")
        return wait.until(lambda: visible(app, POPUP_TYPE), timeout=20, what="the popup")

    wait.until(click_toast, timeout=90, interval=0.5, what="a click on the toast to open the popup")
    wait.until(lambda: not visible(app, TOAST_TYPE), timeout=20, what="the toast to hide")


@pytest.fixture
def history_station(station):
    """A station whose history holds seven songs, the first of them on air."""
    now = int(time.time())
    for i in range(7, 0, -1):
        station.set_song(f"Zespół {i} - Utwór {i}")
    with station._lock:
        for i, row in enumerate(station.history[:7], start=1):
            row["playedat"] = now - 60 * i
    station.history_base = now
    return station


def test_popup_lists_the_songs_played_before_the_current_one(history_station, a11y_app, desktop,
                                                             tray_kind):
    station, app = history_station, a11y_app
    now = station.history_base
    # The history is loaded with the first record that carries a song line.
    played = wait.until(lambda: app.check_alive() and station.requests("stream", "/played"),
                        timeout=60, what="the history request")
    assert played[0].query == {"sid": "1", "type": "json"}

    app.choose_menu_entry("toggle_window")
    popup = wait.until(lambda: [w for w in app.windows()
                                if POPUP_TYPE in w["type"] and w["map_state"] == "IsViewable"],
                       timeout=20, what="the popup")[0]
    picture = extra_screen.grab(desktop.display, (popup["x"], popup["y"], popup["width"],
                                                  popup["height"]),
                                extra_screen.artifact_path(f"extra-popup-history-{tray_kind}.png"))
    assert len(picture.colours()) > 20
    # Rows two to five of the answer, newest first; the first is the song on air.
    expected = [f"Utwór {i} · Zespół {i}" for i in range(2, 6)]
    rows = wait.until(lambda: (lambda r: r if [n["text"] for n in r] == expected else None)(
        [n for n in extra_a11y.nodes(desktop, POPUP_DOCUMENT, "section")
         if n["text"].startswith("Utwór ")]), timeout=30,
        what=f"the recently played rows {expected!r} "
             f"(last: {extra_a11y.nodes(desktop, POPUP_DOCUMENT, 'list item')!r})")
    assert len(rows) == 4
    if "TZ" not in os.environ:  # the program tells local time by the system's zone
        times = [n["text"] for n in extra_a11y.nodes(desktop, POPUP_DOCUMENT, "static")]
        assert [t for t in times if len(t) == 5 and t[2] == ":"] == \
            [time.strftime("%H:%M", time.localtime(now - 60 * i)) for i in range(2, 6)]

    # The same song again reloads nothing; a new song does.
    loads = len(station.requests("stream", "/played"))
    stats = len(station.requests("stream", "/stats"))
    app.choose_menu_entry("refresh")
    wait.until(lambda: len(station.requests("stream", "/stats")) > stats
               and len(station.requests("widget")) > 0, timeout=40, what="a poll")
    wait.stays(lambda: len(station.requests("stream", "/played")) == loads, 2.0,
               what="no history reload for the same song")
    station.set_song("Zespół Nowy - Nowy Utwór")
    app.choose_menu_entry("refresh")
    wait.until(lambda: len(station.requests("stream", "/played")) > loads, timeout=60,
               what="a history reload for the new song")


def mpris_players(desktop, app):
    """MPRIS players on the session bus that belong to the program or its helper processes."""
    names = desktop.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
    return [n for n in names if n.startswith(MPRIS_PREFIX)
            and app.pid in ancestors(desktop.bus.pid_of(n))]


def ancestors(pid):
    chain = []
    while pid > 1:
        chain.append(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return chain


def test_playing_publishes_an_mpris_player_whose_pause_and_play_drive_the_stream(
        station, app, desktop, sink_monitor, tray_kind):
    first_record(app, station)
    app.choose_menu_entry("toggle_play")
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stream"), timeout=30,
               what="the stream request")
    wait.until(lambda: sink_monitor.rms(1.0) > HEARD, timeout=30, what="the tone at the sink")
    name = wait.until(lambda: mpris_players(desktop, app), timeout=30,
                      what="an MPRIS player of the program")[0]
    bus = desktop.bus

    def player():
        return bus.get_all(name, MPRIS_PATH, PLAYER_INTERFACE)

    wait.until(lambda: player()["PlaybackStatus"] == "Playing", timeout=20, what="Playing")
    metadata = wait.until(lambda: (lambda m: m if m.get("xesam:title") == "Pierwsza Piosenka"
                                   else None)(player()["Metadata"]),
                          timeout=20, what="the song's title in the player's metadata")
    assert metadata.get("xesam:artist") == ["Velkaroth Collective"]
    assert metadata.get("xesam:album") == "Nocna Zmiana"

    station.set_song("Zespół Trzeci - Łąka nocą")
    app.choose_menu_entry("refresh")
    wait.until(lambda: player()["Metadata"].get("xesam:title") == "Łąka nocą", timeout=40,
               what="the new song's title in the player's metadata")

    bus.call(name, MPRIS_PATH, PLAYER_INTERFACE, "Pause")
    wait.until(lambda: station.active_streams() == 0, timeout=20, what="the stream to end")
    wait.until(lambda: sink_monitor.rms(1.0) < SILENT, timeout=20, what="silence at the sink")
    if tray_kind == "sni":
        wait.until(lambda: app.play_status() == "Stop", timeout=30, what="status Stop")

    streams = len(station.requests("stream", "/stream"))
    bus.call(name, MPRIS_PATH, PLAYER_INTERFACE, "Play")
    wait.until(lambda: len(station.requests("stream", "/stream")) > streams, timeout=30,
               what="a new stream request after Play")
    wait.until(lambda: sink_monitor.rms(1.0) > HEARD, timeout=30, what="the tone again")


@pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)
def test_the_menus_stop_leaves_the_mpris_player_not_playing(station, app, desktop, sink_monitor):
    # Media widgets and playerctl read PlaybackStatus; a stop that drops the connection must not
    # leave them showing a player that plays.
    first_record(app, station)
    app.choose_menu_entry("toggle_play")
    wait.until(lambda: sink_monitor.rms(1.0) > HEARD, timeout=30, what="the tone at the sink")
    name = wait.until(lambda: mpris_players(desktop, app), timeout=30,
                      what="an MPRIS player of the program")[0]

    def status():
        return desktop.bus.get_all(name, MPRIS_PATH, PLAYER_INTERFACE)["PlaybackStatus"]

    wait.until(lambda: status() == "Playing", timeout=20, what="Playing")
    app.choose_menu_entry("toggle_play")
    wait.until(lambda: station.active_streams() == 0, timeout=20, what="the stream to end")
    wait.until(lambda: app.play_status() == "Stop", timeout=30, what="status Stop")
    wait.until(lambda: status() != "Playing", timeout=20,
               what=lambda: f"a status other than Playing (last: {status()!r})")
