"""Window-manager requests and facts that the lifecycle tests need beyond helpers/x11.py."""

import ctypes
import re

from . import x11

_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20
_CLIENT_MESSAGE = 33
_SOURCE_PAGER = 2  # a request on the user's behalf (a taskbar, a pager, a close button)


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    # XEvent is a union padded to 24 longs; XSendEvent copies the whole of it.
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def ask_window_manager_to_close(display, window):
    """Sends _NET_CLOSE_WINDOW to the root window, as a taskbar's close button does: the window
    manager then asks the client to close its window (WM_DELETE_WINDOW) like on a title-bar close."""
    lib = x11._lib()
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _Event()
        message = event.xclient
        message.type = _CLIENT_MESSAGE
        message.send_event = 1
        message.display = dpy
        message.window = window
        message.message_type = lib.XInternAtom(dpy, b"_NET_CLOSE_WINDOW", 0)
        message.format = 32
        message.data[0] = 0  # CurrentTime
        message.data[1] = _SOURCE_PAGER
        root = lib.XDefaultRootWindow(dpy)
        if not lib.XSendEvent(dpy, root, 0, _SUBSTRUCTURE_NOTIFY | _SUBSTRUCTURE_REDIRECT,
                              ctypes.byref(event)):
            raise RuntimeError("XSendEvent refused the close request")
        lib.XFlush(dpy)
    finally:
        lib.XCloseDisplay(dpy)


def active_window(x):
    """The window the window manager reports as active (_NET_ACTIVE_WINDOW), or None."""
    value = x.prop("root", "_NET_ACTIVE_WINDOW") or ""
    match = re.search(r"0x[0-9a-fA-F]+", value)
    return int(match.group(0), 16) if match and int(match.group(0), 16) else None


def embedded_icons(x):
    """Every window on the display that an XEmbed tray manager has taken in."""
    root = x.root()
    found = []
    for window in x.tree():
        try:
            if x.prop(window, "_XEMBED_INFO") is not None and x.parent(window) not in (None, root):
                found.append(window)
        except RuntimeError:
            continue  # gone since the tree was read
    return found
