"""The tray icon as the user meets it, in both kinds of notification area: a left click shows the
popup next to the icon and focuses it, switching to another window hides it, a click right after
that hide is ignored, a double click toggles playback, a new song shows the toast beside the icon
without taking the focus, and the menu's entries act.

On XEmbed desktops the icon is clicked with the pointer; on StatusNotifierItem desktops the host's
Activate call carries the position, so the placement is checked at several chosen points there.
The menu's labels are read over dbusmenu: the XEmbed icon's menu is a toolkit menu drawn inside the
program, whose texts are published nowhere outside it, so the labels are checked on the
StatusNotifierItem side only; on XEmbed the entries are judged by what they do.
"""

import math
import os
import time

import gi
import pytest

from helpers import app as app_mod, desktop as desktop_mod, wait, x11_watch

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FOCUS_WINDOW = os.path.join(HERE, "helpers", "tray_focus_window.py")
OTHER_TITLE = "Another program"

POPUP_TYPE = "_NET_WM_WINDOW_TYPE_DIALOG"
TOAST_TYPE = "_NET_WM_WINDOW_TYPE_NOTIFICATION"
POPUP = {"size": (340, 410), "margin": 12}
TOAST = {"size": (310, 86), "margin": 8}
EDGE_GAP_MIN = 8
# The program's regular now-playing poll; a request sooner than this after the last one came from
# something else than the timer.
POLL_PERIOD = 15.0
# Longer than any double-click time, so that two activations are never taken for a double click.
ACTIVATION_GAP = 1.0
# How long after the auto-hide a click may reach the program, by the program's own trace, for the
# attempt to count: well inside its 400 ms re-open guard.
GUARD_CLICK_SLACK = 0.3
# The tray's events that the popup page must hear.
PAGE_EVENTS = ("metadata:refresh", "player:toggle")

SHOWN_LABEL, HIDDEN_LABEL = "Ukryj okno", "Pokaż okno"
PLAYING_LABEL, STOPPED_LABEL = "Zatrzymaj", "Odtwórz"

# Activation points on StatusNotifierItem desktops (screen 1280 x 800, a 32-pixel bottom panel):
# where the panel shows the icon (the popup is pushed inside the work area), the middle of the
# screen (free placement), the top left corner (below the point, held off the left edge), and the
# two rows where "above" stops fitting: 422 leaves exactly the work area's top, 421 does not.
SNI_POINTS = [(1262, 785), (700, 600), (100, 50), (640, 422), (640, 421)]
# Where the other test activates the item: both windows fit there without being pushed aside.
SNI_FREE_POINT = (700, 600)


# --- the placement the program must follow ---------------------------------------------------

def round_half_away(value):
    return int(math.floor(value + 0.5)) if value >= 0 else -int(math.floor(-value + 0.5))


def expected_position(anchor, work_area, kind, scale=1.0):
    """Where a window of this kind goes next to anchor (left, top, width, height) in the work area
    (left, top, width, height): above the anchor when it fits, else below, centred on it, kept an
    edge gap inside the work area."""
    left, top, width, height = anchor
    area_left, area_top, area_width, area_height = work_area
    right, bottom = area_left + area_width, area_top + area_height
    w, h = kind["size"][0] * scale, kind["size"][1] * scale
    margin = kind["margin"] * scale
    y = top - h - margin
    if y < area_top:
        y = top + height + margin
    x = left + width * 0.5 - w * 0.5
    gap = max(margin, EDGE_GAP_MIN * scale)
    x = min(max(right - w - gap, area_left + gap), max(x, area_left + gap))
    y = min(max(bottom - h - gap, area_top + gap), max(y, area_top + gap))
    return round_half_away(x), round_half_away(y)


# --- the desktop seen from outside -----------------------------------------------------------

class Scene:
    """The program's windows and tray icon, and a window of another program to switch to."""

    def __init__(self, app, desktop, station, procs):
        self.app = app
        self.desktop = desktop
        self.x = desktop.x
        self.station = station
        self.procs = procs
        self.sni = desktop.tray_kind == "sni"
        self.last_activation = 0.0
        self.last_point = None
        windows = app.windows()
        self.popup = self._one(windows, POPUP_TYPE)
        self.toast = self._one(windows, TOAST_TYPE)
        self.other = None

    @staticmethod
    def _one(windows, kind):
        found = [w["id"] for w in windows if kind in w["type"]]
        assert len(found) == 1, f"expected one {kind} window, found {windows}"
        return found[0]

    # windows

    def start_other_window(self):
        proc = self.procs.start("other-window", ["/usr/bin/python3", FOCUS_WINDOW, OTHER_TITLE],
                                env=self.desktop.env())

        def shown():
            for window in self.x.windows_of_pid(proc.pid):
                if self.x.text(window, "_NET_WM_NAME") == OTHER_TITLE and self.x.mapped(window):
                    return window
            return None

        self.other = wait.until(shown, timeout=30, what="the other program's window")
        self.focus_other()

    def focus_other(self):
        self.x.run("xdotool", "windowactivate", "--sync", str(self.other))
        wait.until(lambda: self.active() == self.other, timeout=30,
                   what="the other program's window to become active")

    def active(self):
        values = self.x.cardinals("root", "_NET_ACTIVE_WINDOW")
        return values[0] if values else None

    def work_area(self):
        areas = self.x.cardinals("root", "_NET_WORKAREA")
        desktop = (self.x.cardinals("root", "_NET_CURRENT_DESKTOP") or [0])[0]
        return tuple(areas[4 * desktop:4 * desktop + 4])

    def geometry(self, window):
        facts = self.x.info(window)
        return facts["map_state"], (facts["x"], facts["y"]), (facts["width"], facts["height"])

    def shown(self, window):
        return self.app.check_alive() and self.x.mapped(window)

    def hidden(self, window):
        return self.app.check_alive() and not self.x.mapped(window)

    def wait_shown(self, window, what):
        wait.until(lambda: self.shown(window), timeout=20, what=what)

    def wait_hidden(self, window, what, timeout=20):
        wait.until(lambda: self.hidden(window), timeout=timeout, what=what)

    # the icon

    def icon_anchor(self, point=None):
        """The rectangle the program knows the icon by: the embedded icon's window, or the 1 x 1
        pixel at the point the host's activation named."""
        if self.sni:
            point = point or self.last_point
            return (point[0], point[1], 1, 1)
        facts = self.x.info(self.app.icon_window)
        return (facts["x"], facts["y"], facts["width"], facts["height"])

    def space_activations(self):
        pause = self.last_activation + ACTIVATION_GAP - time.monotonic()
        if pause > 0:
            time.sleep(pause)

    def click(self, point=None, repeat=1, spaced=True):
        """A left click on the icon (a double click with repeat=2)."""
        if spaced:
            self.space_activations()
        self.app.check_alive()
        if self.sni:
            self.last_point = point or self.last_point or SNI_POINTS[0]
            for _ in range(repeat):
                self.app.item.activate(*self.last_point)
        else:
            self.press_icon(1, repeat)
        self.last_activation = time.monotonic()

    def press_icon(self, button, repeat=1):
        """Clicks the embedded icon with the pointer."""
        self.point_at_icon()
        self.x.run("xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button))

    def point_at_icon(self):
        """Moves the pointer onto the embedded icon, only when it is not there yet: a synchronous
        move to where it already is waits for motion that never comes."""
        x, y = self.app.icon_center()
        where = dict(line.split("=", 1) for line in
                     self.x.run("xdotool", "getmouselocation", "--shell").split())
        if (int(where["X"]), int(where["Y"])) != (x, y):
            self.x.run("xdotool", "mousemove", "--sync", str(x), str(y))

    def choose(self, entry_id):
        """Chooses a tray menu entry: over dbusmenu, or in the embedded icon's menu opened with
        a right click and walked with the keyboard."""
        if self.sni:
            try:
                self.app.choose_menu_entry(entry_id)
            except GLib.Error as error:
                # An entry that ends the program may take the call's answer with it.
                if entry_id != "quit" or "NoReply" not in str(error):
                    raise
            return
        self.press_icon(3)
        menu = wait.until(lambda: self.app.check_alive() and self._open_menu(), timeout=30,
                          what="the tray menu to open")
        position = app_mod.MENU_IDS.index(entry_id)
        steps = sum(1 for e in app_mod.MENU_IDS[:position + 1] if e is not None)
        self.x.run("xdotool", "key", "--delay", "50", *(["Down"] * steps), "Return")
        wait.until(lambda: not self._menu_shown(menu), timeout=30, what="the tray menu to close")

    def _menu_shown(self, window):
        try:
            return self.x.mapped(window)
        except RuntimeError:
            return False  # destroyed

    def _open_menu(self):
        for window in self.x.windows_of_pid(self.app.pid):
            try:
                if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in self.x.atoms(window, "_NET_WM_WINDOW_TYPE") \
                        and self.x.mapped(window):
                    return window
            except RuntimeError:
                continue  # gone since it was listed
        return None

    def labels(self):
        layout = self.app.item.menu().layout()
        return (layout[app_mod.MENU_IDS.index("toggle_window")]["label"],
                layout[app_mod.MENU_IDS.index("toggle_play")]["label"])

    def wait_labels(self, window=None, play=None):
        """On StatusNotifierItem desktops, waits for the menu's two changing labels."""
        if not self.sni:
            return

        def match():
            current = self.labels()
            return (window is None or current[0] == window) and (play is None or current[1] == play)

        wait.until(match, timeout=30, what=f"the menu labels {window!r}/{play!r} "
                                           f"(last: {self.labels()!r})")

    # the station

    def stats_requests(self):
        return self.station.requests("stream", "/stats")

    def polls_at_once(self, action, what):
        """Does action at a moment when the timer's next poll is far away and the last one is
        over, then expects a statistics request before the timer could have sent one."""
        def quiet_moment():
            polls = self.stats_requests()
            if not polls:
                return False
            age = time.time() - polls[-1].time
            return 2.0 <= age <= 4.0

        wait.until(lambda: self.app.check_alive() and quiet_moment(),
                   timeout=POLL_PERIOD * 3, interval=0.05, what="a quiet moment between polls")
        before = len(self.stats_requests())
        last = self.stats_requests()[-1].time
        action()
        deadline = last + POLL_PERIOD - 1.0 - time.time()
        wait.until(lambda: self.app.check_alive() and len(self.stats_requests()) > before,
                   timeout=deadline, what=f"a statistics request right after {what}")

    # playback

    def wait_playing(self, playing):
        if playing:
            wait.until(lambda: self.app.check_alive() and self.station.active_streams() > 0,
                       timeout=30, what=lambda: "the stream to be played "
                       f"(stream requests {len(self.station.requests('stream', '/stream'))}, "
                       f"popup shown: {self.x.mapped(self.popup)})")
        else:
            wait.until(lambda: self.app.check_alive() and self.station.active_streams() == 0,
                       timeout=30, what="the stream connection to end")
        if self.sni:
            status = "Gra" if playing else "Stop"
            wait.until(lambda: self.app.play_status() == status, timeout=30,
                       what=lambda: f"the tray's status {status!r} "
                       f"(last: {self.app.play_status()!r})")
            self.wait_labels(play=PLAYING_LABEL if playing else STOPPED_LABEL)


@pytest.fixture
def scene(app, desktop, station, procs):
    scene = Scene(app, desktop, station, procs)
    # The popup page hears the tray's events only once it listens to them (the program's trace
    # says when); an event sent earlier is lost.
    def listening():
        heard = {text for _, _, text in app.trace()}
        return all(f"page main listens to {event}" in heard for event in PAGE_EVENTS)

    wait.until(lambda: app.check_alive() and listening(), timeout=120,
               what="the popup page to listen to the tray's events")
    scene.start_other_window()
    return scene


def check_popup_shown_and_placed(scene):
    scene.wait_shown(scene.popup, "the popup to show")
    expected = expected_position(scene.icon_anchor(), scene.work_area(), POPUP)
    wait.until(lambda: scene.geometry(scene.popup)[1:] == (expected, POPUP["size"]), timeout=20,
               what=f"the popup at {expected} (last: {scene.geometry(scene.popup)}, "
                    f"icon {scene.icon_anchor()}, work area {scene.work_area()})")
    wait.until(lambda: scene.active() == scene.popup, timeout=30,
               what=f"the popup to be the active window (active: {scene.active()})")
    scene.wait_labels(window=SHOWN_LABEL)


def click_right_after_auto_hide(scene, attempts=5):
    """Switches to the other window and clicks the icon the moment the X server reports the popup
    unmapped. Returns False when no click reached the program well inside the re-open guard by
    its own trace (a machine too loaded to tell), so nothing could be concluded."""
    for _ in range(attempts):
        scene.space_activations()
        if not scene.sni:
            scene.point_at_icon()
        with x11_watch.UnmapWatch(scene.desktop.display, scene.popup) as watch:
            scene.x.run("xdotool", "windowactivate", str(scene.other))
            assert watch.wait_unmapped(20), "the popup did not hide after losing the focus"
            if scene.sni:
                scene.app.item.activate(*scene.last_point)
            else:
                watch.click(1)
        scene.last_activation = time.monotonic()
        gap = wait.until(lambda: scene.app.check_alive() and click_after_auto_hide(scene.app),
                         timeout=20, what="the click in the program's trace")
        if gap[0] <= GUARD_CLICK_SLACK:
            return True
        # Too late to conclude anything: back to a shown, focused popup for another try.
        scene.space_activations()
        if not scene.shown(scene.popup):
            scene.click()
        check_popup_shown_and_placed(scene)
    return False


def click_after_auto_hide(app):
    """(seconds from the last auto-hide to the left release after it,) by the program's trace;
    None while that release is not in it yet."""
    entries = app.trace()
    hides = [i for i, (_, thread, text) in enumerate(entries)
             if thread == "worker" and text == "window main: hide"]
    if not hides:
        return None
    hidden_at = entries[hides[-1]][0]
    for when, _, text in entries[hides[-1] + 1:]:
        if text.startswith("tray click left up"):
            return ((when - hidden_at) % 86400,)
    return None


class TestPopupFromTheIcon:
    def test_click_places_and_focuses_the_popup_and_switching_away_hides_it(self, scene):
        points = SNI_POINTS if scene.sni else [None]
        for point in points:
            scene.click(point)
            check_popup_shown_and_placed(scene)
            scene.click()
            scene.wait_hidden(scene.popup, "a second click to hide the popup")
            scene.wait_labels(window=HIDDEN_LABEL)

        scene.click()
        check_popup_shown_and_placed(scene)
        if not click_right_after_auto_hide(scene):
            pytest.fail("no click reached the program soon enough after the auto-hide")
        wait.stays(lambda: scene.hidden(scene.popup), 1.5,
                   what="the popup hidden after a click right after its auto-hide")
        assert scene.active() == scene.other
        scene.wait_labels(window=HIDDEN_LABEL)

        # Past the guard the same click shows it again, placed and focused anew.
        scene.click()
        check_popup_shown_and_placed(scene)


def window_steps(app, since):
    """The popup's shows and hides in the program's trace after its first `since` entries."""
    return [text for _, _, text in app.trace()[since:]
            if text in ("window main: show", "window main: hide")]


@pytest.mark.parametrize("tray_kind", ["sni"])
class TestHostsThatSendOtherPoints:
    def test_an_applet_relative_activation_places_the_popup_at_the_pointer(self, scene, desktop):
        # MATE's panel sends the click relative to its applet: (0, 25) for an icon at the far
        # end of the panel. The pointer resting on the panel tells where the click was.
        if desktop.sni_host != "panel":
            pytest.skip("needs a panel that keeps its edge of the screen out of the work area")
        pointer = (1250, 785)
        where = dict(line.split("=", 1) for line in
                     scene.x.run("xdotool", "getmouselocation", "--shell").split())
        if (int(where["X"]), int(where["Y"])) != pointer:
            scene.x.run("xdotool", "mousemove", "--sync", *map(str, pointer))
        scene.space_activations()
        scene.last_point = pointer
        scene.app.item.activate(0, 25)
        scene.last_activation = time.monotonic()
        check_popup_shown_and_placed(scene)


@pytest.mark.parametrize("tray_kind", ["sni"])
class TestToastBeforeAnyClick:
    def test_the_first_toast_goes_to_the_panels_tray_corner_not_to_the_pointer(
            self, scene, desktop, station):
        # Before the icon is ever clicked a StatusNotifierItem host has told nothing of where it
        # is; the panel's side of the screen and the end trays take are the best guess.
        if desktop.sni_host != "panel":
            pytest.skip("needs a panel that keeps its edge of the screen out of the work area")
        scene.x.run("xdotool", "mousemove", "--sync", "300", "200")
        scene.focus_other()
        left, top, width, height = scene.work_area()
        panel = desktop_mod.SCREEN[1] - (top + height)
        assert panel > 0, "the panel keeps the bottom edge"
        corner = (desktop_mod.SCREEN[0] - panel, top + height, panel, panel)
        # The first record never brings the toast; a later song does.
        scene.app.wait_song_line(lambda line: line.startswith("Pierwsza Piosenka"),
                                 "the first song in the tooltip")
        station.set_song("Zespół Trzeci - Łąka nocą")
        scene.polls_at_once(lambda: scene.choose("refresh"), "the refresh entry")
        scene.wait_shown(scene.toast, "the toast to show")
        expected = expected_position(corner, scene.work_area(), TOAST)
        assert scene.geometry(scene.toast)[1:] == (expected, TOAST["size"]), scene.work_area()


@pytest.mark.parametrize("tray_kind", ["sni"])
class TestQuickHideAndShow:
    def test_a_popup_hidden_and_shown_again_at_once_is_on_screen(self, scene, app):
        # A double click on a hidden popup shows it, then hides it and shows it again in one go,
        # while the window manager may still be taking in the first map. Whatever it makes of
        # that, the popup must end up on screen when the program says it is shown.
        for _ in range(12):
            scene.space_activations()
            scene.wait_hidden(scene.popup, "the popup hidden before the double click")
            scene.wait_labels(window=HIDDEN_LABEL)
            scene.focus_other()
            since = len(app.trace())
            scene.click(SNI_FREE_POINT, repeat=2)
            wait.until(lambda: app.check_alive() and window_steps(app, since)[:3] ==
                       ["window main: show", "window main: hide", "window main: show"],
                       timeout=20, what="the double click's show, hide and show in the trace "
                                        f"(so far: {window_steps(app, since)})")
            try:
                settled = wait.until(
                    lambda: scene.shown(scene.popup) and "shown" or
                    scene.labels()[0] == HIDDEN_LABEL and "hidden", timeout=20,
                    what="the popup on screen, or the menu saying it is hidden")
            except wait.Timeout:
                pytest.fail(f"the menu reads {scene.labels()[0]!r} while the popup is off screen "
                            f"(map state {scene.x.info(scene.popup).get('map_state')}, WM_STATE "
                            f"{scene.x.prop(scene.popup, 'WM_STATE')!r})")
            if settled == "shown":
                check_popup_shown_and_placed(scene)
                scene.choose("toggle_window")


class TestIconAndMenuActions:
    def test_double_click_menu_entries_toast_and_quit(self, scene, app, station):
        # A double click toggles playback once. Its single clicks toggle the popup too: the
        # embedded icon's second release hides the popup that the first one showed. An
        # activation that completes a double click hides it and playback shows it again, which
        # the focus loss of that hide may undo when the focus comes back late, so the popup's
        # state is left open there.
        scene.click(SNI_FREE_POINT, repeat=2)
        scene.wait_playing(True)
        if not scene.sni:
            scene.wait_hidden(scene.popup, "the second release to hide the popup")
        # The playback entry also shows a hidden popup, and leaves a shown one alone.
        scene.choose("toggle_play")
        scene.wait_playing(False)
        if not scene.sni:
            # On the other kind the popup's state after a double click is left open (above): a
            # focus that returns late may still auto-hide it after the entry left it alone.
            check_popup_shown_and_placed(scene)

        # toggle_window shows a hidden popup and hides a shown one. Opening the embedded icon's
        # menu takes the focus from a shown popup, which then hides by itself; so hiding through
        # that menu cannot be told apart, and is shown over dbusmenu only.
        def hide_popup():
            if scene.sni:
                # A late auto-hide may have hidden it already; the menu says which.
                if scene.labels()[0] == SHOWN_LABEL:
                    scene.choose("toggle_window")
            else:
                scene.click()
            scene.wait_hidden(scene.popup, "the popup to hide")
            scene.wait_labels(window=HIDDEN_LABEL)

        hide_popup()
        # Showing the popup asks the station at once.
        scene.polls_at_once(lambda: scene.choose("toggle_window"), "the popup's showing")
        check_popup_shown_and_placed(scene)
        hide_popup()

        # A new song found by a refresh, with the popup hidden: the toast shows beside the icon
        # without taking the focus, and goes away by itself.
        scene.focus_other()
        station.set_song("Zespół Trzeci - Łąka nocą")
        scene.polls_at_once(lambda: scene.choose("refresh"), "the refresh entry")
        scene.wait_shown(scene.toast, "the toast to show")
        expected = expected_position(scene.icon_anchor(), scene.work_area(), TOAST)
        assert scene.geometry(scene.toast)[1:] == (expected, TOAST["size"]), \
            (scene.icon_anchor(), scene.work_area())
        assert scene.active() == scene.other, "the toast took the focus"
        assert scene.hidden(scene.popup)
        scene.wait_hidden(scene.toast, "the toast to hide by itself", timeout=30)
        assert scene.active() == scene.other

        # Showing the popup takes a shown toast away first.
        station.set_song("Velkaroth Collective - Trzecia Piosenka")
        scene.choose("refresh")
        scene.wait_shown(scene.toast, "the second song's toast to show")
        scene.click()
        scene.wait_shown(scene.popup, "the popup to show")
        assert scene.hidden(scene.toast), "the toast stayed on screen under the shown popup"
        check_popup_shown_and_placed(scene)

        app.exit_expected = True
        scene.choose("quit")
        assert app.proc.wait(timeout=wait.scaled(30)) == 0
