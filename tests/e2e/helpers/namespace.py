"""The harness's own network, mount and pid namespace.

The pytest session re-executes itself under `unshare`: a private loopback (so the fake station can
bind ports 443 and 11608 on 127.0.0.x and nothing can reach outside), a private mount table (so
/etc/hosts and the system trust store can be replaced by bind mounts) and a private pid namespace
with pytest as its init (so every process a test leaves behind can be found and ended, and all of
them die with the session).
"""

import os
import shutil
import subprocess
import sys

INSIDE_ENV = "RV_E2E_INSIDE"
SKIP_ENV = "RV_E2E_NO_NAMESPACE"

_BASE = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child"]
# Tried in this order: plain (root, as in CI), then inside a user namespace (unprivileged users).
_VARIANTS = [_BASE, _BASE[:1] + ["--map-root-user"] + _BASE[1:]]


def inside():
    return os.environ.get(INSIDE_ENV) == "1"


def _probe(prefix):
    if shutil.which("unshare") is None:
        return False
    try:
        done = subprocess.run(
            prefix + ["--", "sh", "-c", "mount --bind /etc/hosts /etc/hosts && ip link set lo up"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20,
        )
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


def reexec_inside(argv):
    """Replaces this process by the same pytest run inside fresh namespaces.

    When no variant works, the run goes on outside and every end-to-end test skips, naming why.
    """
    for prefix in _VARIANTS:
        if _probe(prefix):
            env = dict(os.environ, **{INSIDE_ENV: "1"})
            sys.stdout.flush()
            sys.stderr.flush()
            os.execvpe(prefix[0], prefix + ["--", sys.executable, "-m", "pytest"] + argv, env)
    os.environ[SKIP_ENV] = "unshare --net --mount --pid is not available here"


def reexec_command(argv):
    """Replaces this process by argv run inside fresh namespaces of the same kind (the benchmark
    uses it). Returns only when no variant works here."""
    for prefix in _VARIANTS:
        if _probe(prefix):
            env = dict(os.environ, **{INSIDE_ENV: "1"})
            sys.stdout.flush()
            sys.stderr.flush()
            os.execvpe(prefix[0], prefix + ["--"] + list(argv), env)


def bring_up_loopback():
    """Brings up lo and routes every address to it. Without a default route GIO's network
    monitor reports the network unavailable and the web engine holds back its loads; through lo
    any address outside 127/8 simply finds nothing listening, so nothing leaves the machine."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # getaddrinfo's AI_ADDRCONFIG, which GIO uses for IPv4-only lookups (the web engine's media
    # loads make those), answers nothing while the only IPv4 address is a loopback one.
    subprocess.run(["ip", "addr", "add", "198.18.0.1/32", "dev", "lo"], check=True)
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
    subprocess.run(["ip", "-6", "route", "add", "default", "dev", "lo"], check=False,
                   stderr=subprocess.DEVNULL)


def bind_file(source, target):
    """Places source over target for this mount namespace only."""
    subprocess.run(["mount", "--bind", source, target], check=True)


def write_hosts(path, names_to_addresses):
    lines = ["127.0.0.1\tlocalhost", "::1\tlocalhost ip6-localhost ip6-loopback"]
    for name, address in names_to_addresses.items():
        lines.append(f"{address}\t{name}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
