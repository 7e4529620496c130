"""A host whose packets vanish: iptables rules in the harness's own network namespace drop
everything sent to or from one address, as a network that loses its route does. Connections stay
open on both sides; TCP retransmits into the void until the rules go."""

import subprocess

from . import namespace


class BlackHole:
    def __init__(self, address):
        if not namespace.inside():
            raise RuntimeError("packets are dropped only inside the harness's own namespace")
        self.rules = [["OUTPUT", "-d", address, "-j", "DROP"],
                      ["OUTPUT", "-s", address, "-j", "DROP"]]
        self.on = False

    def _apply(self, action):
        for rule in self.rules:
            subprocess.run(["iptables", action] + rule, check=True, capture_output=True)

    def start(self):
        if not self.on:
            self._apply("-I")
            self.on = True
        return self

    def stop(self):
        if self.on:
            self._apply("-D")
            self.on = False

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
