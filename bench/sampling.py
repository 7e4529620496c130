"""What one player costs: CPU time, memory and wakeups summed over its whole process tree, read
from /proc; and the map state of X windows, read through libX11 without starting a process."""

import ctypes
import ctypes.util
import glob
import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


def _stat_fields(pid):
    text = _read(f"/proc/{pid}/stat")
    if text is None:
        return None
    # The command name may hold blanks and parentheses; the fields start after the last ")".
    return text.rsplit(")", 1)[1].split()


def process_tree(root):
    """root and every process descended from it (the web engine's helpers are children)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = _stat_fields(entry)
        if fields is None:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if _stat_fields(pid) is None:
            continue
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_ticks(pid):
    fields = _stat_fields(pid)
    return int(fields[11]) + int(fields[12]) if fields else 0


def context_switches(pid):
    """Voluntary and forced switches by thread id: each is one wakeup of a sleeping or
    preempted thread. Kept per thread, so that a thread ending takes only its own count away."""
    counts = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        text = _read(status) or ""
        total = 0
        for line in text.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
        counts[status.split("/")[4]] = total
    return counts


def memory_kib(pid):
    """(PSS, USS) in KiB from smaps_rollup."""
    text = _read(f"/proc/{pid}/smaps_rollup") or ""
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            values[parts[0][:-1]] = int(parts[1])
    uss = values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
    return values.get("Pss", 0), uss


class Snapshot:
    def __init__(self, root):
        self.pids = process_tree(root)
        self.ticks = {pid: cpu_ticks(pid) for pid in self.pids}
        self.switches = {pid: context_switches(pid) for pid in self.pids}


def usage(root, before, seconds):
    """CPU % of one core, wakeups per second and memory of root's tree since `before`.

    A process or thread that started during the window counts from zero; one that ended is lost
    (none of the players starts or ends helper processes while it runs)."""
    now = Snapshot(root)
    ticks = sum(now.ticks[p] - before.ticks.get(p, 0) for p in now.pids)
    switches = 0
    for pid in now.pids:
        earlier = before.switches.get(pid, {})
        switches += sum(n - earlier.get(tid, 0) for tid, n in now.switches[pid].items())
    pss = uss = 0
    for pid in now.pids:
        p, u = memory_kib(pid)
        pss += p
        uss += u
    return {
        "cpu": 100.0 * ticks / CLOCK_TICKS / seconds,
        "wakeups": switches / seconds,
        "pss": pss / 1024.0,
        "uss": uss / 1024.0,
    }


def machine_busy():
    """(busy, total) jiffies of the whole machine, for the load note under the table."""
    first = (_read("/proc/stat") or "cpu 0 0 0 0").splitlines()[0].split()[1:]
    values = [int(v) for v in first]
    idle = values[3] + (values[4] if len(values) > 4 else 0)
    return sum(values) - idle, sum(values)


class _Attributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_IGNORE_ERRORS = _ERROR_HANDLER(lambda display, event: 0)
IS_VIEWABLE = 2


class MapState:
    """Asks one display whether windows are viewable; a query costs a round trip, no process."""

    def __init__(self, display):
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                             ctypes.POINTER(_Attributes)]
        lib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window destroyed between two queries must not end the benchmark.
        lib.XSetErrorHandler(_IGNORE_ERRORS)
        self.lib = lib
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")

    def viewable(self, window):
        attributes = _Attributes()
        if not self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == IS_VIEWABLE

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None
