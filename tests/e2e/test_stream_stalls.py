"""A live stream that stalls, slows down or loses its network while it plays: the player lets go
of a connection that is no longer heard, says so in the tray, and plays again by itself once the
stream flows.

The station is a live source (helpers/station.py): a connection that falls behind is fed at the
live pace, so what the engine missed is never made up in a burst. What the listener gets is read
from the null sink, short recordings one after another, each beside the tray's status (the
tooltip's status line and the play entry's label). The tray kind does not matter here, and the
item is readable over D-Bus on StatusNotifierItem desktops only.
"""

import dataclasses
import os
import signal
import threading
import time

import pytest

from helpers import blackhole, wait
from helpers.sealed import STATION_ADDRESSES

pytestmark = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)

HEARD = 0.05
# The longest silence the tray may spend saying "Gra", in seconds.
SILENCE_UNDER_PLAYING = 10.0
# The longest a start may take to bring sound before the player counts it failed, and the
# longest pause of the reconnection schedule.
START_BOUND = 15
LONGEST_PAUSE = 30


@dataclasses.dataclass
class Sample:
    start: float
    end: float
    heard: bool
    status: str  # the tray's status word, as App.play_status tells it


class Listener:
    """Records the sink and the tray's status, one short recording after another, on a thread."""

    def __init__(self, app, sink_monitor):
        self.app = app
        self.sink = sink_monitor
        self.samples = []
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=60)

    def _run(self):
        while not self._stop.is_set():
            start = time.time()
            try:
                heard = self.sink.rms(0.5) > HEARD
                status = self.app.play_status()
            except Exception:  # a recording or a tray read that failed is no sample
                continue
            with self._lock:
                self.samples.append(Sample(start, time.time(), heard, status))

    def taken(self):
        with self._lock:
            return list(self.samples)

    def heard_since(self, moment):
        found = [s for s in self.taken() if s.start >= moment and s.heard]
        return found[0].start if found else None

    def longest_silence_under_playing(self):
        """The longest run of silent samples while the tray said "Gra", in seconds."""
        longest, run_start = 0.0, None
        for sample in self.taken():
            if not sample.heard and sample.status == "Gra":
                run_start = sample.start if run_start is None else run_start
                longest = max(longest, sample.end - run_start)
            else:
                run_start = None
        return longest


def stream_starts(station):
    """When each attempt of the player began, as its address tells (?_= milliseconds), with the
    time the station saw its request."""
    found = []
    for request in station.requests("stream", "/stream"):
        began = request.query.get("_")
        if began and began.isdigit():
            found.append((int(began) / 1000, request.time))
    return found


def play_and_hear(app, station, listener):
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats"), timeout=30,
               what="the popup page's first poll")
    app.choose_menu_entry("toggle_play")
    wait.until(lambda: app.check_alive() and listener.heard_since(0)
               and app.play_status() == "Gra", timeout=90,
               what=lambda: f"the tone and 'Gra' (last samples: {listener.taken()[-3:]!r})")


class StallFor:
    def __init__(self, seconds):
        self.seconds = seconds

    def begin(self, station):
        station.stall_stream(self.seconds)

    def flowing(self, station):
        return not station.stream_stalled()


class StallForEver:
    """Nothing, on every connection, until the player has given up two of them; then the
    stream flows again."""

    def begin(self, station):
        self.began = time.time()
        station.stall_stream(None)

    def flowing(self, station):
        if station.stream_stalled() and sum(1 for began, _ in stream_starts(station)
                                            if began >= self.began) >= 2:
            station.resume_stream()
        return not station.stream_stalled()


class SlowFor:
    def __init__(self, share, seconds):
        self.share, self.seconds = share, seconds

    def begin(self, station):
        station.slow_stream(self.share, self.seconds)

    def flowing(self, station):
        return not station.stream_slowed()


class DropFor:
    """The stream host's packets dropped in the harness's network for a while."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.hole = blackhole.BlackHole(STATION_ADDRESSES["stream"])
        self.timer = None

    def begin(self, station):
        self.hole.start()
        self.timer = threading.Timer(self.seconds, self.hole.stop)
        self.timer.start()

    def flowing(self, station):
        return not self.hole.on

    def end(self):
        if self.timer:
            self.timer.cancel()
        self.hole.stop()


class SuspendFor:
    """The whole program stopped for a while, as in a suspended machine: its process group (the
    program and its engine processes) gets SIGSTOP, then SIGCONT. The stream itself flows."""

    def __init__(self, app, seconds):
        self.app, self.seconds = app, seconds
        self.resumed = threading.Event()
        self.timer = None

    def _resume(self):
        os.killpg(self.app.pid, signal.SIGCONT)
        self.resumed.set()

    def begin(self, station):
        os.killpg(self.app.pid, signal.SIGSTOP)
        self.timer = threading.Timer(self.seconds, self._resume)
        self.timer.start()

    def flowing(self, station):
        return self.resumed.is_set()

    def end(self):
        if self.timer:
            self.timer.cancel()
        if not self.resumed.is_set():
            self._resume()


TROUBLES = {
    "a 6 s stall": lambda: StallFor(6),
    "a 20 s stall": lambda: StallFor(20),
    "a stall for ever": StallForEver,
    "60 % of the bitrate for 60 s": lambda: SlowFor(0.6, 60),
    "packets dropped for 30 s": lambda: DropFor(30),
}
# Beside these, the program's own standstill, which is no stall of the stream.
SUSPENSIONS = {"the whole program stopped for 30 s": lambda app: SuspendFor(app, 30)}


@pytest.mark.parametrize("trouble", [*TROUBLES, *SUSPENSIONS])
def test_the_sound_comes_back_by_itself_and_the_tray_never_claims_silence(station, app,
                                                                         sink_monitor, trouble):
    fault = TROUBLES[trouble]() if trouble in TROUBLES else SUSPENSIONS[trouble](app)
    with Listener(app, sink_monitor) as listener:
        play_and_hear(app, station, listener)
        began = time.time()
        fault.begin(station)
        try:
            lasts = getattr(fault, "seconds", 0) or 0
            wait.until(lambda: app.check_alive() and fault.flowing(station),
                       timeout=lasts + 4 * (START_BOUND + LONGEST_PAUSE),
                       what=f"the stream to flow again after {trouble}")
            flowed_at = time.time()
            # Sound by the attempt after the stream flows: that attempt's pause, its start, and
            # a start that was on its way when the stream came back.
            wait.until(lambda: app.check_alive() and listener.heard_since(flowed_at),
                       timeout=2 * (START_BOUND + LONGEST_PAUSE) + 30,
                       what=lambda: f"the tone after {trouble} (starts since: "
                       f"{[round(b - flowed_at, 1) for b, _ in stream_starts(station) if b >= began]}"
                       f", last samples: {listener.taken()[-4:]!r})")
            back = listener.heard_since(flowed_at)
            wait.until(lambda: app.check_alive() and app.play_status() == "Gra",
                       timeout=30, what="'Gra' again with the tone")
        finally:
            if hasattr(fault, "end"):
                fault.end()
    starts_after_flow = [b for b, seen in stream_starts(station) if b >= flowed_at and seen < back]
    assert len(starts_after_flow) <= 1, (
        f"the sound came back only {len(starts_after_flow)} attempts after the stream flowed "
        f"again: {[round(b - flowed_at, 1) for b in starts_after_flow]!r}")
    silence = listener.longest_silence_under_playing()
    assert silence <= SILENCE_UNDER_PLAYING, (
        f"the tray said 'Gra' over {silence:.1f} s of silence during {trouble}; samples: "
        f"{[(round(s.start - began, 1), s.heard, s.status) for s in listener.taken()]!r}")


@pytest.mark.soak
def test_a_healthy_stream_plays_ten_minutes_without_a_reconnection(station, app, sink_monitor):
    """Beside whatever loads the machine (run it next to a parallel build)."""
    with Listener(app, sink_monitor) as listener:
        play_and_hear(app, station, listener)
        requests = len(station.requests("stream", "/stream"))
        began = time.time()

        def holds():
            app.check_alive()
            return len(station.requests("stream", "/stream")) == requests

        wait.stays(holds, 600, interval=1.0,
                   what=lambda: f"one connection (new ones after "
                   f"{[round(r.time - began, 1) for r in station.requests('stream', '/stream')[requests:]]} s)")
        silent = [round(s.start - began, 1) for s in listener.taken() if s.start >= began and not s.heard]
    assert app.play_status() == "Gra"
    assert not silent, f"silent samples at {silent!r} s"
