"""Polling with a generous deadline: the only way tests wait for something to happen.

Every deadline of the harness is written for a quiet machine with a few cores to itself and passes
through scaled(): one factor, SCALE, stretches them all on a slower or busier machine. A deadline
only bounds how long a fault takes to be reported, so a larger factor costs a passing run nothing.
"""

import os
import time

SCALE_ENV = "RV_E2E_TIME_SCALE"
SHARDS_ENV = "RV_E2E_SHARDS"
SOAK_ENV = "RV_E2E_SOAK"
# The cores the deadlines are written for.
REFERENCE_CORES = 4


def _scale():
    """RV_E2E_TIME_SCALE when given; otherwise how many times fewer cores than the reference
    each concurrently running shard of the suite has (never below 1)."""
    given = os.environ.get(SCALE_ENV)
    if given:
        return max(1.0, float(given))
    cores = len(os.sched_getaffinity(0))
    shards = max(1, int(os.environ.get(SHARDS_ENV, "1") or 1))
    return max(1.0, REFERENCE_CORES * shards / cores)


SCALE = _scale()


def scaled(seconds):
    """A deadline of the harness on this machine."""
    return seconds * SCALE


def soak():
    """Whether this run is the soak (RV_E2E_SOAK=1): real-time tests then run their full length."""
    return os.environ.get(SOAK_ENV) == "1"


class Timeout(AssertionError):
    pass


class Fatal(AssertionError):
    """Raised by a probe when waiting longer cannot help (the program under test has ended)."""


def until(probe, timeout=20.0, interval=0.1, what="condition"):
    """Calls probe() until it returns something true-like and returns that value.

    Exceptions raised by the probe count as "not yet"; the last one is named when time runs out.
    `what` may be a function, called only then: a description that reads the desktop's state must
    not itself fail while that state is changing.
    """
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Fatal:
            raise
        except Exception as error:  # the probe's own failures mean "not ready yet"
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {described(what)}{detail}")
        time.sleep(interval)


def until_asking(probe, ask, every, timeout=20.0, what="condition"):
    """As until(), calling ask() again whenever `every` seconds pass with probe() not holding:
    the way a user repeats an action that went unheard. `every` scales as the deadline does."""
    every = scaled(every)
    asked = [time.monotonic()]

    def asking():
        value = probe()
        if not value and time.monotonic() - asked[0] >= every:
            ask()
            asked[0] = time.monotonic()
        return value

    return until(asking, timeout=timeout, what=what)


def described(what):
    if not callable(what):
        return what
    try:
        return what()
    except Exception as error:  # the description is only a help for reading the failure
        return f"<the description failed: {error!r}>"


def stays(probe, duration, interval=0.1, what="condition"):
    """Checks that probe() stays true-like for the whole duration; `what` as for until()."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not probe():
            raise AssertionError(f"{described(what)} stopped holding")
        time.sleep(interval)
