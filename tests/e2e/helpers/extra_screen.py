"""Screenshots of a part of the display and simple measures of their pixels.

The grab runs in a short-lived interpreter of its own with the desktop's DISPLAY, so the test
process never opens a display connection that could outlive the desktop.
"""

import os
import subprocess
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from . import wait  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ARTIFACTS = os.path.join(REPO, "build", "test-artifacts")

_GRAB = """
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
x, y, w, h = (int(v) for v in sys.argv[1:5])
picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
if picture is None:
    sys.exit("nothing to grab")
picture.savev(sys.argv[5], "png", [], [])
"""


def artifact_path(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)


def grab(display, geometry, path):
    """Saves the root window's pixels in geometry (x, y, width, height) as a PNG at path."""
    x, y, width, height = geometry
    done = subprocess.run([sys.executable, "-c", _GRAB, str(x), str(y), str(width), str(height),
                           path], env={"DISPLAY": display, "PATH": os.environ.get("PATH", "")},
                          capture_output=True, text=True, timeout=wait.scaled(30))
    if done.returncode != 0:
        raise RuntimeError(f"grabbing the screen failed: {done.stderr.strip()}")
    return Picture(path)


class Picture:
    def __init__(self, path):
        self.path = path
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        self.width = pixbuf.get_width()
        self.height = pixbuf.get_height()
        stride = pixbuf.get_rowstride()
        channels = pixbuf.get_n_channels()
        data = pixbuf.get_pixels()
        self.rows = [[tuple(data[row * stride + col * channels:row * stride + col * channels + 3])
                      for col in range(self.width)] for row in range(self.height)]

    def region(self, left, top, right, bottom):
        return [p for row in self.rows[top:bottom] for p in row[left:right]]

    def pixels(self):
        return self.region(0, 0, self.width, self.height)

    def colours(self, left=0, top=0, right=None, bottom=None):
        return set(self.region(left, top, self.width if right is None else right,
                               self.height if bottom is None else bottom))

    def count_near(self, rgb, tolerance=24, area=None):
        pixels = self.region(*area) if area else self.pixels()
        return sum(1 for p in pixels if all(abs(a - b) <= tolerance for a, b in zip(p, rgb)))

    def differing(self, other, area):
        """How many pixels of area (left, top, right, bottom) differ between two pictures."""
        return sum(1 for a, b in zip(self.region(*area), other.region(*area)) if a != b)
