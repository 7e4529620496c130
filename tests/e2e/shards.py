"""Runs the end-to-end suite as several pytest sessions at once, each in namespaces of its own.

Every session re-executes itself under unshare (helpers/namespace.py), so each shard has its own
loopback, station ports, temporary folder and desktops; they share only the CPU. The suite is cut
into units (a test class, or the free tests of a module) and the units are dealt out longest
first, each to the shard with the least work so far, by the durations in durations.json. A unit
that file does not know counts as the median test's duration for each of its tests, so new
modules are shared out too; the run prints the measured durations for updating the file.

    /usr/bin/python3 tests/e2e/shards.py SHARDS [pytest arguments]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# Node ids as pytest names them, relative to the repository (where every session runs).
SUITE = os.path.relpath(HERE, ROOT)
DURATIONS = os.path.join(HERE, "durations.json")
# Counted for each test of a unit the durations file does not know, when it knows none at all.
UNKNOWN_TEST_SECONDS = 30.0


def collect(pytest_args):
    """The node ids the suite holds (collected outside the namespaces, no test is run)."""
    env = dict(os.environ, RV_E2E_NO_NAMESPACE="collecting only")
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider", SUITE]
        + pytest_args, env=env, capture_output=True, text=True, cwd=ROOT)
    ids = [line.strip() for line in done.stdout.splitlines() if "::" in line]
    if done.returncode not in (0, 5) or not ids:
        sys.stderr.write(done.stdout + done.stderr)
        raise SystemExit("shards.py: collecting the suite failed")
    return ids


def unit_of(node_id):
    """'test_x.py::TestA::test_b[p]' -> 'test_x.py::TestA'; free tests -> 'test_x.py'."""
    parts = os.path.basename(node_id.split("::", 1)[0]), *node_id.split("::")[1:-1]
    return "::".join(parts)


def load_durations():
    try:
        with open(DURATIONS) as f:
            return {unit: float(seconds) for unit, seconds in json.load(f).items()
                    if not unit.startswith("_")}
    except (OSError, ValueError):
        return {}


def plan(node_ids, shards, known):
    """Units dealt out longest first to the least loaded shard: [(expected seconds, [units])]."""
    tests = {}
    for node_id in node_ids:
        tests.setdefault(unit_of(node_id), []).append(node_id)
    per_test = [known[u] / len(ids) for u, ids in tests.items() if u in known]
    guess = statistics.median(per_test) if per_test else UNKNOWN_TEST_SECONDS
    cost = {u: known.get(u, guess * len(ids)) for u, ids in tests.items()}
    loads = [[0.0, []] for _ in range(max(1, min(shards, len(tests))))]
    for unit in sorted(cost, key=lambda u: (-cost[u], u)):
        least = min(loads, key=lambda load: load[0])
        least[0] += cost[unit]
        least[1].append(unit)
    return [(seconds, sorted(units)) for seconds, units in loads]


def args_for(units, all_units):
    """pytest's selection of these units: a class by its node id, a module's free tests by the
    module, less its classes that are not among the units (a class whose module is given whole
    is not named again)."""
    args = []
    for unit in units:
        module, _, cls = unit.partition("::")
        if not cls or module not in units:
            args.append(os.path.join(SUITE, unit))
    for unit in all_units:
        module, _, cls = unit.partition("::")
        if cls and module in units and unit not in units:
            args += ["--deselect", os.path.join(SUITE, unit)]
    return args


def measured(junit_files):
    seconds = {}
    for path in junit_files:
        try:
            root = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError):
            continue
        for case in root.iter("testcase"):
            # "tests.e2e.test_x.TestA": the package, the module, then the classes.
            parts = case.get("classname", "").split(".")
            at = next((i for i, part in enumerate(parts) if part.startswith("test_")), 0)
            unit = "::".join([parts[at] + ".py", *parts[at + 1:]])
            seconds[unit] = round(seconds.get(unit, 0.0) + float(case.get("time", 0)), 1)
    return seconds


def main(argv):
    shards = int(argv[0])
    pytest_args = argv[1:]
    node_ids = collect(pytest_args)
    all_units = sorted({unit_of(n) for n in node_ids})
    work = plan(node_ids, shards, load_durations())
    folder = tempfile.mkdtemp(prefix="rv-e2e-shards-")
    env = dict(os.environ, RV_E2E_SHARDS=str(len(work)))
    running = []
    for number, (expected, units) in enumerate(work, start=1):
        log = os.path.join(folder, f"shard-{number}.log")
        junit = os.path.join(folder, f"shard-{number}.xml")
        argv = [sys.executable, "-m", "pytest", *args_for(units, all_units), "-p",
                "no:cacheprovider", "-q", "-rsx", "--durations=5",
                f"--basetemp={os.path.join(folder, f'tmp-{number}')}", f"--junitxml={junit}",
                *pytest_args]
        print(f"=== shard {number}/{len(work)} (about {expected / 60:.0f} min): {' '.join(units)}",
              flush=True)
        with open(log, "wb") as out:
            proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                    cwd=ROOT)
        running.append((number, proc, log, junit, time.monotonic()))
    failed = []
    for number, proc, log, _, started in running:
        code = proc.wait()
        with open(log, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        verdict = "passed" if code == 0 else f"FAILED (exit {code})"
        print(f"=== shard {number}: {verdict} after {time.monotonic() - started:.0f} s", flush=True)
        print(text, flush=True)
        if code != 0:
            failed.append(number)
    print("=== durations by unit (for tests/e2e/durations.json):")
    print(json.dumps(dict(sorted(measured([j for *_, j, _ in running]).items())), indent=1))
    if failed:
        print(f"=== shards failed: {failed}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
