"""Reading what the program's pages show through the accessibility tree (AT-SPI).

The session normally keeps the accessibility bridge off. Tests that read page texts start the
accessibility bus in their own desktop session and the program with its bridge on; the tree is
read by a short-lived interpreter of its own on that session's bus.
"""

import json
import os
import subprocess
import sys

from . import wait

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PROGRAM_ENV = {"NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi"}

_DUMP = r"""
import json
import sys
import warnings
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
warnings.simplefilter("ignore")

def text_of(node):
    try:
        iface = node.get_text_iface()
        return iface.get_text(0, iface.get_character_count()) if iface else ""
    except Exception:
        return ""

def walk(node, depth, out):
    if depth > 60:
        return
    out.append({"role": node.get_role_name(), "name": node.get_name() or "",
                "text": text_of(node), "depth": depth})
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            walk(child, depth + 1, out)

documents = {}
desktop = Atspi.get_desktop(0)
for index in range(desktop.get_child_count()):
    application = desktop.get_child_at_index(index)
    if application is None or application.get_name() != sys.argv[1]:
        continue
    nodes = []
    walk(application, 0, nodes)
    current = None
    for node in nodes:
        if node["role"] == "document web":
            current = node["name"]
            documents.setdefault(current, [])
        elif current is not None:
            documents[current].append(node)
print(json.dumps(documents))
"""


def available():
    return os.access(LAUNCHER, os.X_OK)


def start_bus(desktop, procs):
    procs.start("at-spi-bus", [LAUNCHER, "--launch-immediately"], env=desktop.env())
    wait.until(lambda: desktop.bus.name_has_owner("org.a11y.Bus"), timeout=30,
               what="the accessibility bus")


def documents(desktop, application="pl.radiovelkaroth.tray"):
    """The program's shown pages by document title: each a list of nodes (role, name, text)."""
    done = subprocess.run([sys.executable, "-c", _DUMP, application], env=desktop.env(),
                          capture_output=True, text=True, timeout=wait.scaled(60))
    if done.returncode != 0:
        raise RuntimeError(f"reading the accessibility tree failed: {done.stderr.strip()}")
    return json.loads(done.stdout)


def nodes(desktop, document, role=None):
    found = documents(desktop).get(document, [])
    return [n for n in found if role is None or n["role"] == role]
