"""The program under test: started in a desktop session, found in the tray and on the display."""

import os

from . import wait

PRODUCT_TITLE = "Radio Velkaroth"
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
        self.proc = self.procs.start(name, [self.binary], env=self.desktop.env(**(extra_env or {})),
                                     cwd=self.desktop.home)
        return self

    def log(self):
        return self.procs.log("app")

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
        """The program's window that the tray manager has taken in (its parent is not the root)."""
        x = self.desktop.x
        root = x.root()
        for window in x.windows_of_pid(self.pid):
            parent = x.parent(window)
            if parent not in (None, root) and x.prop(window, "_XEMBED_INFO") is not None:
                return window
        return None

    def tooltip_lines(self):
        self.check_alive()
        return self.item.tooltip_lines()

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
