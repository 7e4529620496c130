"""Polling with a generous deadline: the only way tests wait for something to happen."""

import time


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
    the way a user repeats an action that went unheard."""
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
