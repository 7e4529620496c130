"""What the program shows after start-up, in both kinds of notification area.

XEmbed tooltips are drawn by the toolkit inside the program and published nowhere outside it, so
tooltip texts are read on the StatusNotifierItem side only; on XEmbed the song's arrival is seen
through the toast window instead.
"""

import pytest

from helpers import station as station_mod, wait

STATION = "Radio Velkaroth"
POPUP = {"type": "_NET_WM_WINDOW_TYPE_DIALOG", "size": (340, 410)}
TOAST = {"type": "_NET_WM_WINDOW_TYPE_NOTIFICATION", "size": (310, 86)}
MENU = [
    ("standard", "Pokaż okno", ""),
    ("standard", "Odtwórz", ""),
    ("separator", "", ""),
    ("standard", "Odśwież informacje", ""),
    ("standard", "Uruchamiaj przy starcie systemu", "checkmark"),
    ("separator", "", ""),
    ("standard", "Strona Radio Velkaroth", ""),
    ("standard", "Zamknij", ""),
]
WIDGET_REQUEST = (station_mod.WIDGET_PATH + "&custom=true&widget=player&radio=705&hash=e3b1d"
                  "&informationjson=true&coverjson=true&serverinfojson=true"
                  "&greetingsLivejson=true")

sni_only = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


def window_of(app, kind):
    found = [w for w in app.windows() if kind["type"] in w["type"]]
    assert len(found) == 1, f"expected one {kind['type']} window, found {app.windows()}"
    return found[0]


def wait_for_tooltip(app, lines, timeout=30):
    return wait.until(lambda: app.tooltip_lines() == lines, timeout=timeout,
                      what=f"the tooltip {lines!r} (last: {app.tooltip_lines()!r})")


def first_poll(app, station, timeout=30):
    return wait.until(lambda: app.check_alive() and station.requests("stream", "/stats"),
                      timeout=timeout, what="the popup page's first statistics request")


class TestTrayIcon:
    @pytest.fixture
    def silent_station(self, station):
        """A station whose now-playing services answer 503, so the tooltip keeps its first text."""
        station.fault("stream", "/stats", "status", 503)
        station.fault("widget", station_mod.WIDGET_PATH, "status", 503)
        return station

    @sni_only
    def test_item_carries_the_three_line_start_tooltip(self, silent_station, app):
        assert app.tooltip_lines() == [STATION, STATION, "Stop"]
        properties = app.item.properties()
        assert (properties["Status"], properties["ItemIsMenu"]) == ("Active", False)
        # The failure record of a poll that found both services down changes nothing visible.
        first_poll(app, silent_station)
        wait.stays(lambda: app.tooltip_lines() == [STATION, STATION, "Stop"], 2.0,
                   what="the start tooltip")

    @pytest.mark.parametrize("tray_kind", ["xembed"], indirect=True)
    def test_status_icon_is_embedded_in_the_notification_area(self, app, desktop):
        x = desktop.x
        icon = x.info(app.icon_window)
        assert icon["map_state"] == "IsViewable"
        assert icon["width"] >= 16 and icon["height"] >= 16
        # Its ancestors lead to the tray manager's window, not straight to the root.
        assert x.parent(app.icon_window) != x.root()
        assert x.text(app.icon_window, "_NET_WM_NAME") == STATION


class TestStartOrder:
    def test_tray_icon_is_handed_over_before_the_pages_load(self, app):
        """The web engine takes most of a second to start; the icon does not wait for it. The
        popup page still loads first, the toast page after it."""
        steps = ["tray icon: handed to the notification area", "page main: loading",
                 "page notification: loading"]

        def seen():
            texts = [text for _, _, text in app.trace()]
            return [text for text in texts if text in steps]

        wait.until(lambda: app.check_alive() and len(seen()) == len(steps), timeout=60,
                   what=f"the start's steps in the trace (so far: {seen()!r})")
        assert seen() == steps


class TestWindows:
    def test_both_windows_exist_hidden_without_taskbar_entry(self, app, desktop):
        windows = app.windows()
        assert len(windows) == 2, windows
        client_list = desktop.x.client_list()
        for kind in (POPUP, TOAST):
            window = window_of(app, kind)
            assert (window["width"], window["height"]) == kind["size"]
            assert window["map_state"] == "IsUnMapped"
            # A taskbar lists the window manager's clients unless they skip the taskbar.
            assert window["id"] not in client_list or \
                "_NET_WM_STATE_SKIP_TASKBAR" in window["state"]


class TestMenu:
    @sni_only
    def test_menu_holds_the_eight_entries_in_order(self, app):
        entries = app.item.menu().layout()
        assert [(e["type"], e["label"], e["toggle_type"]) for e in entries] == MENU
        assert all(e["enabled"] and e["visible"] and e["children"] == 0 for e in entries)
        # Nothing registers the program to start with the system in a fresh session.
        assert entries[4]["toggle_state"] == 0

    @pytest.mark.parametrize("tray_kind", ["xembed"], indirect=True)
    def test_right_click_on_the_status_icon_opens_a_menu(self, app, desktop):
        menu = app.open_xembed_menu()
        desktop.x.run("xdotool", "key", "Escape")
        wait.until(lambda: not desktop.x.mapped(menu), timeout=30, what="the menu to close")

    def test_website_entry_opens_the_station_site_in_the_default_browser(self, app, desktop):
        app.choose_menu_entry("website")
        assert wait.until(desktop.browser_urls, timeout=20, what="the browser to be called") == \
            ["https://radiovelkaroth.pl/"]
        assert all(w["map_state"] == "IsUnMapped" for w in app.windows())


class TestQuietStart:
    def test_a_start_without_a_fault_prints_nothing_but_the_trace(self, station, app):
        # Once both pages have loaded and polled, every view and engine part has started.
        wait.until(lambda: app.check_alive() and station.requests("widget")
                   and {"page main: loaded", "page notification: loaded"}
                   <= {text for _, _, text in app.trace()}, timeout=60,
                   what="both pages loaded and the first poll")
        printed = [line for line in app.log().splitlines()
                   if line.strip() and "radio-velkaroth-tray-DEBUG" not in line]
        assert printed == []


class TestNowPlaying:
    @sni_only
    def test_popup_page_polls_the_station_from_start_up(self, station, app):
        stats = first_poll(app, station)[0]
        assert stats.query == {"sid": "1", "json": "1"}
        widget = wait.until(lambda: app.check_alive() and station.requests("widget"), timeout=30,
                            what="the widget request")[0]
        assert widget.path == WIDGET_REQUEST
        # The popup was never opened: the hidden page did this by itself.
        assert window_of(app, POPUP)["map_state"] == "IsUnMapped"

    @sni_only
    def test_station_song_reaches_the_tooltip(self, station, app):
        station.set_song("Velkaroth Collective - Pierwsza Piosenka")
        wait_for_tooltip(app, [STATION,
                               "Pierwsza Piosenka - Velkaroth Collective • 128 kbps", "Stop"])
        station.set_song("Zespół Trzeci - Łąka nocą")
        app.choose_menu_entry("refresh")
        wait_for_tooltip(app, [STATION, "Łąka nocą - Zespół Trzeci • 128 kbps", "Stop"])

    def test_song_change_shows_the_toast_while_the_popup_is_hidden(self, station, app):
        first_poll(app, station)
        station.set_song("Zespół Trzeci - Łąka nocą")
        polls = len(station.requests("stream", "/stats"))
        app.choose_menu_entry("refresh")
        wait.until(lambda: app.check_alive() and len(station.requests("stream", "/stats")) > polls,
                   timeout=40,
                   what="a poll after the song change")
        wait.until(lambda: window_of(app, TOAST)["map_state"] == "IsViewable", timeout=20,
                   what="the toast window to show")
        assert window_of(app, POPUP)["map_state"] == "IsUnMapped"
