"""End-to-end harness: the program in its own namespaces, desktop session and fake station.

Run with Debian's interpreter: /usr/bin/python3 -m pytest tests/e2e. The session re-executes
itself under `unshare` (see helpers/namespace.py) before any test is collected.
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from helpers import namespace  # noqa: E402

from helpers import app as app_mod  # noqa: E402
from helpers import desktop as desktop_mod  # noqa: E402
from helpers import media, procs as procs_mod, sanitizers, station as station_mod  # noqa: E402
from helpers import wait  # noqa: E402
from helpers.sealed import STATION_ADDRESSES, STATION_HOSTS, STATION_PORTS, Session  # noqa: E402,F401

TRAY_KINDS = ["xembed", "sni"]


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "soak: a long real-time run; skipped unless RV_E2E_SOAK=1 (scripts/test --soak)")
    if namespace.inside() or os.environ.get(namespace.SKIP_ENV):
        return
    # Output capture already holds our standard streams; the run that replaces this process
    # must get the real ones.
    capture = config.pluginmanager.getplugin("capturemanager")
    if capture is not None:
        capture.stop_global_capturing()
    namespace.reexec_inside(sys.argv[1:])
    if capture is not None:
        capture.start_global_capturing()


def pytest_collection_modifyitems(config, items):
    if wait.soak():
        return
    skip = pytest.mark.skip(reason="a soak test: runs with RV_E2E_SOAK=1 (scripts/test --soak)")
    for item in items:
        if item.get_closest_marker("soak"):
            item.add_marker(skip)


@pytest.fixture(scope="session")
def e2e(tmp_path_factory):
    if os.environ.get(namespace.SKIP_ENV):
        pytest.skip(os.environ[namespace.SKIP_ENV])
    session = Session(str(tmp_path_factory.mktemp("session")))
    # The first program of the session builds it; the first start with an empty cache is thus
    # still met once per session.
    os.environ.setdefault(desktop_mod.GST_REGISTRY_ENV,
                          os.path.join(session.dir, "gstreamer-registry.bin"))
    return session


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)


@pytest.fixture
def procs(request, tmp_path, e2e):
    """Every process of one test; all of them (and whatever they left) end after it."""
    group = procs_mod.ProcessSet(str(tmp_path / "logs"))
    yield group
    failed = any(getattr(request.node, "rep_" + when, None) is not None
                 and getattr(request.node, "rep_" + when).failed for when in ("setup", "call"))
    group.stop_all()
    procs_mod.sweep()
    found = sanitizers.reports(group.log_dir)
    if failed or found:
        _print_logs(group.log_dir)
    if found:
        pytest.fail("a sanitizer reported a fault:\n" + "\n".join(found)[:6000], pytrace=False)


def _print_logs(log_dir, tail=150):
    for name in sorted(os.listdir(log_dir)):
        with open(os.path.join(log_dir, name), "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        if lines:
            print(f"----- {name} (last {min(tail, len(lines))} lines)")
            print("\n".join(lines[-tail:]))


@pytest.fixture
def station(e2e):
    """The fake station, answering on its three hosts; stopped after the test."""
    fake = station_mod.FakeStation(STATION_HOSTS, STATION_ADDRESSES, STATION_PORTS, e2e.pki,
                                   e2e.tone).start()
    yield fake
    fake.close()


@pytest.fixture(params=TRAY_KINDS)
def tray_kind(request):
    return request.param


@pytest.fixture
def desktop(tmp_path, procs, tray_kind):
    """A private desktop session with a notification area of the given kind."""
    sni_host = os.environ.get("RV_E2E_SNI_HOST", "panel")
    session = desktop_mod.Desktop(str(tmp_path / "desktop"), procs, tray_kind, sni_host).start()
    yield session
    session.close()


@pytest.fixture
def sink_monitor(desktop, procs, tmp_path):
    """Records what reaches the null sink (the session's only sound output) and measures it."""
    return media.SinkMonitor(procs, desktop.env(), desktop.monitor_source, str(tmp_path))


@pytest.fixture(scope="session")
def binary():
    path = app_mod.find_binary()
    if path is None:
        pytest.skip("no release build of the program (build it, or set RV_BINARY)")
    return path


@pytest.fixture
def app(binary, desktop, procs, station):
    """The program, started against the fake station and shown in the tray. It writes its trace
    to its log, which a failing test prints: a fault that a loaded machine shows once in many
    runs is read from that run alone."""
    program = app_mod.App(binary, desktop, procs).start(extra_env=app_mod.TRACE_ENV)
    program.wait_for_tray()
    yield program
    if program.proc.poll() is not None and not program.exit_expected:
        pytest.fail(f"the program ended during the test with code {program.proc.returncode}:\n"
                    + program.log()[-3000:], pytrace=False)
