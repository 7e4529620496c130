"""Reading the X server from outside: selections through libX11, windows through xprop/xwininfo."""

import ctypes
import ctypes.util
import re
import subprocess

from . import wait

_xlib = None


def _lib():
    global _xlib
    if _xlib is None:
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XGetSelectionOwner.restype = ctypes.c_ulong
        lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _xlib = lib
    return _xlib


def selection_owner(display, selection):
    """The window owning an X selection (0 when none), e.g. the tray manager's _NET_SYSTEM_TRAY_S0."""
    lib = _lib()
    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        atom = lib.XInternAtom(dpy, selection.encode(), 0)
        return lib.XGetSelectionOwner(dpy, atom)
    finally:
        lib.XCloseDisplay(dpy)


FRAME_RACE_TRIES = 5


class X:
    """Queries of one display with the standard X utilities."""

    def __init__(self, display):
        self.display = display
        self.env = {"DISPLAY": display, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}

    def run(self, *argv, check=True):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              timeout=wait.scaled(20))
        if check and done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def prop(self, window, name):
        """Raw xprop value text of one property, or None when the window lacks it."""
        target = ["-root"] if window == "root" else ["-id", str(window)]
        out = self.run("xprop", *target, name, check=False)
        line = out.strip()
        if not line or "not found" in line or "no such atom" in line:
            return None
        _, _, value = line.partition("=")
        if not value:
            _, _, value = line.partition(":")
        return value.strip()

    def atoms(self, window, name):
        value = self.prop(window, name)
        return [a.strip() for a in value.split(",")] if value else []

    def cardinals(self, window, name):
        value = self.prop(window, name)
        if not value:
            return []
        return [int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\d+", value)]

    def text(self, window, name):
        value = self.prop(window, name)
        if value is None:
            return None
        match = re.match(r'^"(.*)"$', value, re.S)
        if not match:
            return value
        return match.group(1).replace('\\"', '"')

    def client_list(self):
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+",
                                              self.prop("root", "_NET_CLIENT_LIST") or "")]

    def info(self, window):
        """xwininfo's facts of one window: map state, geometry, parent."""
        # xwininfo reads the window and then its window manager's frame; a frame torn down in
        # between (the window was just hidden) fails the second read, so that one is read again.
        for _ in range(FRAME_RACE_TRIES):
            try:
                out = self.run("xwininfo", "-id", str(window))
                break
            except RuntimeError as error:
                if "Can't get frame geometry" not in str(error):
                    raise
        else:
            raise RuntimeError(f"xwininfo: the frame of {window} kept changing")
        facts = {}
        for key, pattern in [("map_state", r"Map State:\s+(\w+)"),
                             ("x", r"Absolute upper-left X:\s+(-?\d+)"),
                             ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                             ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)"),
                             ("override_redirect", r"Override Redirect State:\s+(\w+)")]:
            match = re.search(pattern, out)
            if match:
                value = match.group(1)
                facts[key] = int(value) if value.lstrip("-").isdigit() else value
        return facts

    def parent(self, window):
        out = self.run("xwininfo", "-children", "-id", str(window))
        match = re.search(r"Parent window id:\s+(0x[0-9a-fA-F]+)", out)
        return int(match.group(1), 16) if match else None

    def root(self):
        out = self.run("xwininfo", "-root")
        return int(re.search(r"Window id:\s+(0x[0-9a-fA-F]+)", out).group(1), 16)

    def tree(self):
        """Every window id under the root, at any depth."""
        out = self.run("xwininfo", "-root", "-tree")
        return [int(w, 16) for w in re.findall(r"^\s+(0x[0-9a-fA-F]+)", out, re.M)]

    def windows_of_pid(self, pid):
        """Windows whose _NET_WM_PID is pid, at any depth (hidden ones included)."""
        out = self.run("xdotool", "search", "--all", "--pid", str(pid), check=False)
        return [int(w) for w in out.split()]

    def mapped(self, window):
        return self.info(window).get("map_state") == "IsViewable"
