"""Processes the harness starts, and their ending by process id.

Every test owns a ProcessSet. It remembers each process it started (one process group each) and
ends them in reverse order: SIGTERM to the group, a grace period, then SIGKILL. Inside the
harness's own pid namespace the pytest process is pid 1, so helpers that detach from their parent
(bus-activated services, the web view's helper processes) are re-parented to us; `sweep` ends those
too, still one process id at a time.
"""

import os
import signal
import subprocess
import time

# Children that subprocess.Popen objects wait for themselves; the orphan reaper leaves them alone so
# that their exit codes stay readable.
_OWNED_PIDS = set()


class ProcessSet:
    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.procs = []  # (name, Popen, log path)
        os.makedirs(log_dir, exist_ok=True)

    def start(self, name, argv, env=None, cwd=None, stdin=subprocess.DEVNULL, pass_fds=()):
        log_path = os.path.join(self.log_dir, f"{name}.log")
        log = open(log_path, "ab")
        try:
            proc = subprocess.Popen(
                argv, env=env, cwd=cwd, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, pass_fds=pass_fds,
            )
        finally:
            log.close()
        _OWNED_PIDS.add(proc.pid)
        self.procs.append((name, proc, log_path))
        return proc

    def adopt(self, name, proc, log_path=None):
        """Takes over ending a process started elsewhere (for example one that had to hand back
        a pipe)."""
        _OWNED_PIDS.add(proc.pid)
        self.procs.append((name, proc, log_path))
        return proc

    def log(self, name):
        for proc_name, _, path in self.procs:
            if proc_name == name and path and os.path.exists(path):
                with open(path, "rb") as f:
                    return f.read().decode("utf-8", "replace")
        return ""

    def stop(self, proc, grace=3.0):
        if proc.poll() is not None:
            return proc.returncode
        _signal_group(proc.pid, signal.SIGTERM)
        try:
            return proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            _signal_group(proc.pid, signal.SIGKILL)
            return proc.wait(timeout=10)

    def stop_all(self):
        for _, proc, _ in reversed(self.procs):
            self.stop(proc)
            # What the group leader left behind in its group goes too.
            _signal_group(proc.pid, signal.SIGKILL)
            _OWNED_PIDS.discard(proc.pid)
        self.procs.clear()


def _signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def namespace_pids():
    """Process ids in our pid namespace other than our own, when we are its init."""
    if os.getpid() != 1:
        return []
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != 1:
            pids.append(int(entry))
    return pids


def sweep(grace=2.0):
    """Ends every process left in the harness's pid namespace and reaps it.

    Only meaningful when pytest is the namespace's init (pid 1): then every other process in it
    was started by this test run, directly or not. Outside such a namespace it does nothing.
    """
    pids = namespace_pids()
    for pid in pids:
        _kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while pids and time.monotonic() < deadline:
        reap_orphans()
        pids = [p for p in pids if _alive(p)]
        time.sleep(0.05)
    for pid in pids:
        _kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 5
    while pids and time.monotonic() < deadline:
        reap_orphans()
        pids = [p for p in pids if _alive(p)]
        time.sleep(0.05)
    reap_orphans()


def reap_orphans():
    """As pid 1 we inherit orphans; collect the ended ones so they leave no zombies."""
    if os.getpid() != 1:
        return
    for pid in namespace_pids():
        if pid in _OWNED_PIDS or _alive(pid):
            continue
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


def _kill(pid, sig):
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
