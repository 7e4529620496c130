#!/usr/bin/python3
"""Footprint and latency of the tray player against two references, side by side.

The release binary, a bare WebKitGTK view playing the same stream (bare_view.py) and gst-launch
each get a sealed-off desktop of their own (session bus, PulseAudio null sink, Xvfb; the program's
has a notification area), all inside one private network, mount and pid namespace with the
end-to-end harness's fake station. The program is driven over its tray on the session bus. For
each state every player is measured in the same window, so the ratios hold even on a busy
machine; the absolute figures do not.

usage: bench/run [--smoke] [--starts N] [--rounds N] [--window S] [--warmup S] [BINARY]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from helpers import app as app_mod  # noqa: E402
from helpers import desktop as desktop_mod  # noqa: E402
from helpers import media, namespace, procs as procs_mod  # noqa: E402
from helpers import station as station_mod, wait  # noqa: E402
from helpers.sealed import STATION_ADDRESSES, STATION_HOSTS, STATION_PORTS, Session  # noqa: E402

import players  # noqa: E402
import sampling  # noqa: E402


STATES = [("idle", False), ("idle", True), ("playing", True), ("playing", False)]
METRICS = [("cpu", "CPU % of a core", "{:.2f}"), ("pss", "PSS MiB", "{:.0f}"),
           ("uss", "USS MiB", "{:.0f}"), ("wakeups", "wakeups/s", "{:.0f}")]
PLAYERS = ["program", "bare", "gst"]
HEARD_RMS = 0.01


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=None,
                        help="the program (default: $RV_BINARY or build/release)")
    parser.add_argument("--smoke", action="store_true",
                        help="one short round of everything, to prove the benchmark still works")
    parser.add_argument("--rounds", type=int, default=3, help="windows per state (default 3)")
    parser.add_argument("--window", type=float, default=40.0, help="seconds measured per window")
    parser.add_argument("--warmup", type=float, default=10.0, help="seconds before each window")
    parser.add_argument("--launches", type=int, default=5, help="program starts timed")
    parser.add_argument("--clicks", type=int, default=9, help="popup openings timed")
    parser.add_argument("--toasts", type=int, default=5, help="song changes timed")
    parser.add_argument("--starts", type=int, default=None, metavar="N",
                        help="only time N program starts (tray item, first song line), nothing else")
    parser.add_argument("--sni-host", choices=["panel", "watcher"], default="panel",
                        help="the program's notification area: xfce4-panel or a bare watcher")
    args = parser.parse_args(argv)
    if args.smoke:
        args.rounds, args.window, args.warmup = 1, 3.0, 1.0
        args.launches, args.clicks, args.toasts = 1, 1, 1
    if args.starts is not None:
        args.launches = args.starts
    return args


def say(text):
    print(text, file=sys.stderr, flush=True)


class Bench:
    def __init__(self, args, root, procs):
        self.args = args
        self.root = root
        self.procs = procs
        self.windows = {state: [] for state in STATES}  # state -> [{player: usage}]
        self.latencies = {"launch → tray registered": [], "launch → first song line": [],
                          "click → popup mapped": [], "song change → toast mapped": []}
        self.silent = []
        self.busy = []

    def desktop(self, name, kind):
        return desktop_mod.Desktop(os.path.join(self.root, name), self.procs, kind,
                                   self.args.sni_host).start()

    def run(self, binary):
        session = Session(os.path.join(self.root, "session"))
        self.station = station_mod.FakeStation(STATION_HOSTS, STATION_ADDRESSES, STATION_PORTS,
                                               session.pki, session.tone).start()
        desks = {"program": self.desktop("program", "sni")}
        if self.args.starts is None:
            desks.update(bare=self.desktop("bare", "none"), gst=self.desktop("gst", "none"))
        self.desks = desks
        self.map_state = sampling.MapState(desks["program"].display)
        self.program = players.Program(binary, desks["program"], self.procs, self.map_state)
        self.time_launches()
        if self.args.starts is not None:
            self.station.close()
            return
        self.bare = players.BareView(desks["bare"], self.procs)
        self.gst = players.Gst(desks["gst"], self.procs)
        self.time_clicks()
        self.time_toasts()
        for round_number in range(self.args.rounds):
            for state in STATES:
                say(f"round {round_number + 1}/{self.args.rounds}: {describe(state)}")
                self.measure(state)
        self.set_state(("idle", False))
        self.station.close()

    # --- latencies ----------------------------------------------------------------------------

    def time_launches(self):
        for number in range(self.args.launches):
            if number:
                self.program.quit()
            say(f"launch {number + 1}/{self.args.launches}")
            registered, first_line = self.program.launch(self.station.song)
            self.latencies["launch → tray registered"].append(registered)
            self.latencies["launch → first song line"].append(first_line)

    def time_clicks(self):
        self.program.show_popup(False)
        for number in range(self.args.clicks):
            say(f"click {number + 1}/{self.args.clicks}")
            self.latencies["click → popup mapped"].append(self.program.click_shows_popup())
            self.program.show_popup(False)

    def time_toasts(self):
        """From the station's answer with the new song to the toast on screen. The menu's refresh
        asks at once instead of waiting for the next poll."""
        toast = self.program.toast()
        for number in range(self.args.toasts):
            say(f"song change {number + 1}/{self.args.toasts}")
            wait.until(lambda: not self.map_state.viewable(toast), timeout=30, what="no toast")
            asked = time.time()
            self.station.set_song(f"Velkaroth Collective - Piosenka Numer {number + 2}")
            self.program.choose("refresh")
            wait.until(lambda: self.map_state.viewable(toast), timeout=60, interval=0.002,
                       what="the toast to be mapped")
            mapped = time.time()
            answered = [r.time for r in self.station.requests("stream", "/stats") if r.time >= asked]
            self.latencies["song change → toast mapped"].append(mapped - min(answered))
        wait.until(lambda: not self.map_state.viewable(toast), timeout=30, what="no toast")

    # --- resource windows ---------------------------------------------------------------------

    def set_state(self, state):
        playing, shown = state[0] == "playing", state[1]
        self.program.show_popup(shown)
        self.bare.show(shown)
        self.program.set_playing(playing)
        self.bare.set_playing(playing)
        if playing and self.gst.proc is None:
            self.gst.start()
        elif not playing:
            self.gst.stop()

    def roots(self, playing):
        found = {"program": self.program.pid, "bare": self.bare.pid}
        if playing:
            found["gst"] = self.gst.pid
        return found

    def measure(self, state):
        self.set_state(state)
        playing = state[0] == "playing"
        time.sleep(self.args.warmup)
        roots = self.roots(playing)
        before = {name: sampling.Snapshot(pid) for name, pid in roots.items()}
        busy_before = sampling.machine_busy()
        started = time.monotonic()
        time.sleep(self.args.window)
        seconds = time.monotonic() - started
        busy_after = sampling.machine_busy()
        self.busy.append((busy_after[0] - busy_before[0]) / max(1, busy_after[1] - busy_before[1]))
        self.windows[state].append({name: sampling.usage(pid, before[name], seconds)
                                    for name, pid in roots.items()})
        if playing:
            self.check_sound(state)

    def check_sound(self, state):
        for name in roots_order(self.roots(True)):
            desk = self.desks[name]
            monitor = media.SinkMonitor(self.procs, desk.env(), desk.monitor_source,
                                        os.path.join(self.root, "sound"))
            os.makedirs(monitor.dir, exist_ok=True)
            level = monitor.rms(2.0)
            if level < HEARD_RMS:
                self.silent.append(f"{name} in {describe(state)} (RMS {level:.4f})")


def roots_order(roots):
    return [name for name in PLAYERS if name in roots]


def describe(state):
    return f"{state[0]}, {'shown' if state[1] else 'hidden'}"


def spread(values, form):
    if not values:
        return "—"
    middle = statistics.median(values)
    if len(values) == 1:
        return form.format(middle)
    return f"{form.format(middle)} ({form.format(min(values))}–{form.format(max(values))})"


def ratios(windows, metric, reference):
    found = []
    for window in windows:
        if reference in window and window[reference][metric] > 0:
            found.append(window["program"][metric] / window[reference][metric])
    return found


def table(bench):
    rows = ["| state | measure | program | bare view | gst-launch | program ÷ bare view | program ÷ gst |",
            "|---|---|---|---|---|---|---|"]
    for state in STATES:
        windows = bench.windows[state]
        for metric, label, form in METRICS:
            cells = [spread([w[p][metric] for w in windows if p in w], form) for p in PLAYERS]
            to_bare = spread(ratios(windows, metric, "bare"), "{:.2f}×")
            to_gst = spread(ratios(windows, metric, "gst"), "{:.2f}×")
            rows.append(f"| {describe(state)} | {label} | " + " | ".join(cells)
                        + f" | {to_bare} | {to_gst} |")
    for name, values in bench.latencies.items():
        ms = [v * 1000 for v in values]
        rows.append(f"| {name} | ms | {spread(ms, '{:.0f}')} | | | | |")
    return "\n".join(rows)


def start_table(bench):
    rows = ["| measure | ms |", "|---|---|"]
    for name in ("launch → tray registered", "launch → first song line"):
        ms = [v * 1000 for v in bench.latencies[name]]
        rows.append(f"| {name} | {spread(ms, '{:.0f}')} |")
    return "\n".join(rows)


def start_note(bench, load_before):
    with open("/proc/loadavg") as f:
        load_after = " ".join(f.read().split()[:3])
    return (f"{os.cpu_count()} cores; load average {load_before} before, {load_after} after; "
            f"{bench.args.launches} starts; medians (min–max).")


def load_note(bench, load_before):
    with open("/proc/loadavg") as f:
        load_after = " ".join(f.read().split()[:3])
    busy = spread([b * 100 for b in bench.busy], "{:.0f}")
    return (f"{os.cpu_count()} cores; load average {load_before} before, {load_after} after; "
            f"the whole machine was {busy} % busy during the windows (the players included). "
            f"{bench.args.rounds} rounds of {bench.args.window:.0f} s after {bench.args.warmup:.0f} s"
            " warm-up; CPU and memory summed over each player's process tree; medians (min–max).")


def main(argv):
    args = parse_args(argv)
    if not namespace.inside():
        namespace.reexec_command([sys.executable, os.path.abspath(__file__)] + argv)
        say("bench/run: unshare --net --mount --pid is not available here")
        return 2
    binary = os.path.abspath(args.binary) if args.binary else app_mod.find_binary()
    if not binary or not os.access(binary, os.X_OK):
        say("bench/run: no release build of the program (build it, or name it)")
        return 2
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    root = tempfile.mkdtemp(prefix="rv-bench-")
    procs = procs_mod.ProcessSet(os.path.join(root, "logs"))
    bench = Bench(args, root, procs)
    try:
        bench.run(binary)
    except BaseException:
        say(f"bench/run: failed; logs in {procs.log_dir}")
        raise
    finally:
        procs.stop_all()
        procs_mod.sweep()
    if args.starts is not None:
        print(start_table(bench))
        print()
        print(start_note(bench, load_before))
        shutil.rmtree(root, ignore_errors=True)
        return 0
    print(table(bench))
    print()
    print(load_note(bench, load_before))
    if bench.silent:
        print("NO SOUND: " + "; ".join(bench.silent))
        return 1
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
