"""Reacting to a window's unmapping the moment the X server reports it, and clicking the pointer
from the same connection (XTest). Spawning xwininfo and xdotool for each look costs a machine
under load hundreds of milliseconds; this way the reaction follows the event at once."""

import ctypes
import ctypes.util
import select
import time

from . import wait

STRUCTURE_NOTIFY_MASK = 1 << 17
UNMAP_NOTIFY = 18
_EVENT_SIZE = 24 * ctypes.sizeof(ctypes.c_long)  # sizeof(XEvent)

_libs = None


def _load():
    global _libs
    if _libs is None:
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        t = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        _libs = (x, t)
    return _libs


class UnmapWatch:
    """Listens for the unmapping of one window from the moment it is made (use it with `with`)."""

    def __init__(self, display, window):
        self._x, self._xtst = _load()
        self._dpy = self._x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")
        self._x.XSelectInput(self._dpy, window, STRUCTURE_NOTIFY_MASK)
        # The server knows of the interest before anything that may unmap the window is done.
        self._x.XSync(self._dpy, 0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None

    def wait_unmapped(self, timeout):
        """True once the window was unmapped, False when timeout seconds pass first."""
        deadline = time.monotonic() + wait.scaled(timeout)
        event = ctypes.create_string_buffer(_EVENT_SIZE)
        fd = self._x.XConnectionNumber(self._dpy)
        while True:
            while self._x.XPending(self._dpy) > 0:
                self._x.XNextEvent(self._dpy, event)
                if ctypes.c_int.from_buffer(event).value == UNMAP_NOTIFY:
                    return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            select.select([fd], [], [], left)

    def click(self, button=1):
        """Presses and releases a pointer button where the pointer is."""
        self._xtst.XTestFakeButtonEvent(self._dpy, button, 1, 0)
        self._xtst.XTestFakeButtonEvent(self._dpy, button, 0, 0)
        self._x.XFlush(self._dpy)
