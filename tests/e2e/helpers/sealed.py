"""The sealed-off station every run shares: host names, addresses, test authority and tone.

Used by the end-to-end suite and by the benchmark, each inside its own namespaces.
"""

import os

from helpers import media, namespace, pki as pki_mod

# The station's host names (native/manifest/station.json) and where the fake servers answer.
STATION_HOSTS = {
    "stream": "stream.radiovelkaroth.pl",
    "widget": "widget.radiovelkaroth.pl",
    "site": "radiovelkaroth.pl",
}
STATION_ADDRESSES = {"stream": "127.0.0.11", "widget": "127.0.0.12", "site": "127.0.0.13"}
STATION_PORTS = {"stream": 11608, "widget": 443, "site": 443}


class Session:
    """The namespace's loopback and host names, the test authority and the stream's tone."""

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        namespace.bring_up_loopback()
        hosts = os.path.join(directory, "hosts")
        namespace.write_hosts(hosts, {STATION_HOSTS[r]: STATION_ADDRESSES[r] for r in STATION_HOSTS}
                              | {"www." + STATION_HOSTS["site"]: STATION_ADDRESSES["site"]})
        os.chmod(hosts, 0o644)
        namespace.bind_file(hosts, "/etc/hosts")
        self.pki = pki_mod.Pki(os.path.join(directory, "pki"), list(STATION_HOSTS.values()))
        namespace.bind_file(self.pki.bundle, pki_mod.SYSTEM_BUNDLE)
        self.tone = media.make_tone_mp3(os.path.join(directory, "tone.mp3"))
