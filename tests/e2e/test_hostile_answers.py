"""Hostile now-playing answers cost the program little: statistics and widget answers as large as
the page accepts, each carrying one enormous song line, leave the memory of the program's whole
process tree (the program and the engine's processes) close to what normal polls need.

Memory is the anonymous memory (the heaps, where answers and their song lines live) summed over
the tree. Not PSS or USS: the pages of the engine's libraries are shared with every other process
that maps them, so those measures move when another program using the engine starts or ends, and
with a second copy of this suite beside it they jumped by 50-100 MiB with no poll in between. The
answers arrive through polls asked for from the tray menu.
"""

import json
import os

import pytest

from helpers import extra_routes, station as station_mod, wait
from helpers.extra_routes import Answer

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)

# What the popup page accepts of each service.
STATS_BOUND = 64 * 1024
WIDGET_BOUND = 256 * 1024
HOSTILE_POLLS = 10
# A normal run of as many polls: what the first polls warm up is not put down to the hostile ones.
NORMAL_POLLS = HOSTILE_POLLS
ALLOWED_GROWTH = 50 * 1024 * 1024
ENGINE_PROCESSES = ("WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces")


def children(pid):
    found = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                found.extend(int(c) for c in f.read().split())
    except OSError:
        pass
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def process_tree(root):
    """The program and its descendants, and the engine's helper processes, which may have been
    handed to the namespace's first process (the only program using the engine here is ours)."""
    roots = [root] + [int(p) for p in os.listdir("/proc")
                      if p.isdigit() and comm(int(p)) in ENGINE_PROCESSES]
    seen, todo = set(), list(roots)
    while todo:
        pid = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        todo.extend(children(pid))
    return sorted(seen)


def anonymous_bytes(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Anonymous:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def tree_memory(app):
    tree = process_tree(app.pid)
    parts = {f"{comm(pid)} {pid}": anonymous_bytes(pid) for pid in tree}
    return sum(parts.values()), parts


def answer_of_size(value, path, size):
    """`value` with the text at `path` (a list of keys) grown so that the body is `size` bytes."""
    body = json.dumps(value, ensure_ascii=False).encode("utf-8")
    filler = size - len(body)
    assert filler > 0
    target = value
    for key in path[:-1]:
        target = target[key]
    target[path[-1]] += ("miBo[ci " * (filler // 8 + 1))[:filler]
    body = json.dumps(value, ensure_ascii=False).encode("utf-8")
    assert len(body) == size, (len(body), size)
    return body


def poll_from_menu(app, station):
    before = len(station.requests("stream", "/stats"))
    app.choose_menu_entry("refresh")
    wait.until(lambda: app.check_alive() and len(station.requests("stream", "/stats")) > before,
               timeout=30, what="a poll after the refresh entry")


def test_answers_at_the_bound_with_huge_song_lines_cost_little_memory(station, app):
    stream_routes = extra_routes.HeaderRoutes(station, "stream")
    widget_routes = extra_routes.HeaderRoutes(station, "widget")
    app.wait_song_line(lambda line: line.startswith("Pierwsza"), "the first song in the tooltip")
    for _ in range(NORMAL_POLLS):
        poll_from_menu(app, station)
    normal, normal_parts = tree_memory(app)

    song = "Wrogi Zespol - Nieskonczona Piosenka "
    stats = answer_of_size(station.stats_answer() | {"songtitle": song}, ["songtitle"], STATS_BOUND)
    widget_value = station.widget_answer()
    widget_value["response"]["informationjson"]["getNowData"]["songtitle"] = song
    widget = answer_of_size(widget_value, ["response", "informationjson", "getNowData", "songtitle"],
                            WIDGET_BOUND)
    stream_routes.set("/stats", Answer(200, stats, "application/json"))
    # The widget service reads its parameters from the path, so the route is the whole of it.
    widget_route = next(r.route for r in station.requests("widget")
                        if r.route.startswith(station_mod.WIDGET_PATH))
    widget_routes.set(widget_route, Answer(200, widget, "application/json"))
    for _ in range(HOSTILE_POLLS):
        poll_from_menu(app, station)
    # The hostile line made it into the record (so it was read, not refused).
    wait.until(lambda: app.tooltip_lines()[1].startswith("Nieskonczona Piosenka"), timeout=20,
               what=f"the hostile song in the tooltip (last: {app.tooltip_lines()!r})")
    hostile, hostile_parts = tree_memory(app)
    print(f"tree anonymous memory: normal {normal / 2**20:.1f} MiB {normal_parts}, after {HOSTILE_POLLS} "
          f"hostile answers {hostile / 2**20:.1f} MiB {hostile_parts}")
    assert hostile - normal <= ALLOWED_GROWTH, (
        f"tree anonymous memory grew from {normal / 2**20:.1f} MiB to {hostile / 2**20:.1f} MiB")
    app.check_alive()
