"""Signals from the session end the program as the menu's quit does: a desktop logout sends
SIGTERM, a terminal sends SIGINT or SIGHUP. The exit steps run, so the second-launch socket is
gone afterwards and the exit status is 0."""

import os
import signal
import subprocess

import pytest

from helpers import wait

IDENTIFIER = "pl.radiovelkaroth.tray"

sni_only = pytest.mark.parametrize("tray_kind", ["sni"], indirect=True)


def second_launch_socket(desktop):
    return os.path.join(desktop.runtime_dir, IDENTIFIER + "-sic")


@sni_only
@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=lambda s: signal.Signals(s).name)
def test_a_stop_signal_ends_the_program_like_the_quit_entry(station, app, desktop, signum):
    socket_path = second_launch_socket(desktop)
    assert os.path.exists(socket_path), "the running instance listens for a second launch"
    # The popup page is up and talking to the station: the program is fully running.
    wait.until(lambda: app.check_alive() and station.requests("stream", "/stats"), timeout=30,
               what="the popup page's first poll")

    app.exit_expected = True
    os.kill(app.pid, signum)
    try:
        code = app.proc.wait(timeout=wait.scaled(30))
    except subprocess.TimeoutExpired:
        pytest.fail(f"the program is still running after {signal.Signals(signum).name}")
    assert code == 0, f"exit status {code} after {signal.Signals(signum).name}:\n{app.log()[-2000:]}"
    assert not os.path.exists(socket_path), "the second-launch socket was left behind"
