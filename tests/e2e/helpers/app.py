"""The program under test: started in a desktop session, found in the tray and on the display."""

import os
import re

from . import wait

PRODUCT_TITLE = "Radio Velkaroth"
# The tray menu's entries by position; None marks a separator.
MENU_IDS = ["toggle_window", "toggle_play", None, "refresh", "autostart", None, "website", "quit"]
# The play entry's label for each status word that ends the tooltip.
PLAY_LABELS = {"Gra": "Zatrzymaj", "Stop": "Odtwórz"}
# GLib's switch for the program's debug trace of tray events, window state and menu labels.
TRACE_ENV = {"G_MESSAGES_DEBUG": "radio-velkaroth-tray"}
# "(radio-velkaroth-tray:44): radio-velkaroth-tray-DEBUG: 00:02:59.072: [worker] window main: hide"
_TRACE_LINE = re.compile(r"radio-velkaroth-tray-DEBUG: (\d+):(\d+):(\d+\.\d+): \[(\w+)\] (.*)$")
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CANDIDATES = [
    "build/release/native/radio-velkaroth-tray",
    "build/release/radio-velkaroth-tray",
    "build-e2e/native/radio-velkaroth-tray",
]


def find_binary():
    """RV_BINARY when set, else the release build of this checkout; None when there is none."""
    explicit = os.environ.get("RV_BINARY")
    if explicit:
        return os.path.abspath(explicit)
    for candidate in CANDIDATES:
        path = os.path.join(REPO, candidate)
        if os.access(path, os.X_OK):
            return path
    return None


class AppExited(wait.Fatal):
    pass


class App:
    def __init__(self, binary, desktop, procs):
        self.binary = binary
        self.desktop = desktop
        self.procs = procs
        self.proc = None
        self.item = None  # the StatusNotifierItem, on "sni" desktops
        self.icon_window = None  # the embedded XEmbed icon, on "xembed" desktops
        self.exit_expected = False  # set by tests that end the program on purpose

    @property
    def pid(self):
        return self.proc.pid

    def start(self, name="app", extra_env=None):
        self.name = name
        self.proc = self.procs.start(name, [self.binary], env=self.desktop.env(**(extra_env or {})),
                                     cwd=self.desktop.home)
        return self

    def log(self):
        return self.procs.log(getattr(self, "name", "app"))

    def trace(self):
        """The program's trace (started with TRACE_ENV) as (seconds of the day, thread, text)."""
        entries = []
        for line in self.log().splitlines():
            found = _TRACE_LINE.search(line)
            if found:
                hours, minutes, seconds, thread, text = found.groups()
                entries.append((int(hours) * 3600 + int(minutes) * 60 + float(seconds), thread,
                                text))
        return entries

    def check_alive(self):
        if self.proc.poll() is not None:
            raise AppExited(f"the program ended with code {self.proc.returncode}:\n{self.log()}")
        return True

    # --- tray ----------------------------------------------------------------------------------

    def wait_for_tray(self, timeout=60):
        if self.desktop.tray_kind == "sni":
            self.item = wait.until(lambda: self.check_alive() and self._sni_item(), timeout=timeout,
                                   what="the program's StatusNotifierItem")
        else:
            self.icon_window = wait.until(lambda: self.check_alive() and self._embedded_icon(),
                                          timeout=timeout, what="the program's embedded tray icon")
        return self

    def _sni_item(self):
        items = self.desktop.bus.items_of_pid(self.pid)
        return items[0] if items else None

    def _embedded_icon(self):
        """The program's window that the tray manager has taken in and shows: its parent is not
        the root, and it is viewable (the manager maps it a moment after taking it in)."""
        x = self.desktop.x
        root = x.root()
        for window in x.windows_of_pid(self.pid):
            try:
                parent = x.parent(window)
                if parent not in (None, root) and x.prop(window, "_XEMBED_INFO") is not None \
                        and x.mapped(window):
                    return window
            except RuntimeError:
                continue  # gone since it was listed
        return None

    def choose_menu_entry(self, entry_id):
        """Chooses a tray menu entry as the user would: over dbusmenu on StatusNotifierItem
        desktops, by right click and keyboard in the XEmbed icon's menu."""
        position = MENU_IDS.index(entry_id)
        self.check_alive()
        if self.desktop.tray_kind == "sni":
            self.item.menu().click_at(position)
            return
        x = self.desktop.x
        menu = self.open_xembed_menu()
        steps = sum(1 for e in MENU_IDS[:position + 1] if e is not None)
        x.run("xdotool", "key", "--delay", "50", *(["Down"] * steps), "Return")

        def closed():
            try:
                return not x.mapped(menu)
            except RuntimeError:
                return True  # destroyed, as when the entry ended the program

        wait.until(closed, timeout=30, what="the tray menu to close")
        # Left over the icon, the pointer brings up its tooltip, which may cover a toast.
        x.run("xdotool", "mousemove", "--sync", "5", "5")

    def icon_center(self):
        facts = self.desktop.x.info(self.icon_window)
        return facts["x"] + facts["width"] // 2, facts["y"] + facts["height"] // 2

    def click_icon(self, button=1, repeat=1):
        """Clicks the XEmbed icon with the pointer (left button toggles the popup)."""
        x, y = self.icon_center()
        # "mousemove --sync" waits for a motion event, and none comes when the pointer is
        # already there.
        where = self.desktop.x.run("xdotool", "getmouselocation", "--shell", check=False)
        here = dict(line.split("=", 1) for line in where.split() if "=" in line)
        move = [] if (here.get("X"), here.get("Y")) == (str(x), str(y)) else \
            ["mousemove", "--sync", str(x), str(y)]
        self.desktop.x.run("xdotool", *move, "click", "--repeat", str(repeat), "--delay", "80",
                           str(button))

    def right_clicks_seen(self):
        """How many right-button releases on the icon the program has traced; None when it runs
        without its trace."""
        entries = self.trace()
        if not entries:
            return None
        return sum(1 for _, _, text in entries if text.startswith("tray click right up"))

    def open_xembed_menu(self, timeout=60, click_again_after=15):
        """Right-clicks the icon and returns the menu's popup window once it shows.

        A click that the program received must bring the menu: waiting for it is all there is.
        Only a click that never reached the program (the tray manager laid the icon out anew
        between finding it and the click landing, so the pointer hit the tray) is made again, as
        a user would; the trace says which it was. Without its trace the program cannot say, and
        a click that brings nothing is made again."""
        x = self.desktop.x
        before = set(x.tree())
        clicks = [self.right_clicks_seen()]
        self.click_icon(button=3)

        def popup_menu():
            # GTK keeps the menu's popup window once made and maps it again for the next
            # right-click, so the program's own windows count as well as new ones.
            for window in (set(x.tree()) - before) | set(x.windows_of_pid(self.pid)):
                try:
                    if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in x.atoms(window, "_NET_WM_WINDOW_TYPE") \
                            and x.mapped(window):
                        return window
                except RuntimeError:
                    continue  # a short-lived window that is gone again
            return None

        def click_again():
            seen = self.right_clicks_seen()
            if seen is not None and clicks[0] is not None and seen > clicks[0]:
                return  # the program has the click; a second one would only hide a fault
            clicks[0] = seen
            self.click_icon(button=3)

        return wait.until_asking(
            lambda: self.check_alive() and popup_menu(), click_again, click_again_after,
            timeout=timeout,
            what=lambda: "the tray menu's popup window (right-button releases the program traced: "
                         f"{self.right_clicks_seen()})")

    def tooltip_lines(self):
        self.check_alive()
        return self.item.tooltip_lines()

    def play_status(self):
        """"Gra" when the tray says anywhere that the stream plays (the play entry's label or the
        tooltip's status word), "Stop" when both say it does not. The tooltip alone cannot tell:
        the item serves it empty while the popup is up, and the play entry brings the popup up."""
        label = self.item.menu().layout()[MENU_IDS.index("toggle_play")]["label"]
        lines = self.tooltip_lines()
        if label == PLAY_LABELS["Gra"] or lines[-1] == "Gra":
            return "Gra"
        if label == PLAY_LABELS["Stop"] and lines[-1] in ("", "Stop"):
            return "Stop"
        return f"neither (play entry {label!r}, tooltip {lines!r})"

    def wait_song_line(self, found, what, timeout=120, ask_every=15):
        """Waits until found(song line) holds, choosing "Odśwież informacje" again while it does
        not, as a listener would. On a busy machine a poll can run out of its time, and the
        loop's back-off then waits 30 s and more before the next one; a refresh asks at once.
        The asking stands in for the machine's slowness, not for a fault of the program: the
        song still has to come, and the back-off itself is judged in test_metadata*.py."""
        return wait.until_asking(lambda: found(self.tooltip_lines()[1]),
                                 lambda: self.choose_menu_entry("refresh"), ask_every,
                                 timeout=timeout,
                                 what=lambda: f"{what} (tooltip: {self.tooltip_lines()!r})")

    # --- windows -------------------------------------------------------------------------------

    def toplevel_ids(self):
        """The program's own titled windows; the tray icon (an XEmbed client) is not one."""
        self.check_alive()
        x = self.desktop.x
        return sorted(w for w in x.windows_of_pid(self.pid)
                      if x.text(w, "_NET_WM_NAME") == PRODUCT_TITLE
                      and x.prop(w, "_XEMBED_INFO") is None)

    def windows(self):
        """The program's titled top-level windows with what the desktop knows of them."""
        x = self.desktop.x
        result = []
        for window in self.toplevel_ids():
            try:
                facts = x.info(window)
            except RuntimeError:
                continue  # destroyed since it was listed
            facts.update({
                "id": window,
                "type": x.atoms(window, "_NET_WM_WINDOW_TYPE"),
                "state": x.atoms(window, "_NET_WM_STATE"),
                "class": x.prop(window, "WM_CLASS"),
            })
            result.append(facts)
        return result
