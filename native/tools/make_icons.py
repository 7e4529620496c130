#!/usr/bin/env python3
"""Draws the program's icons: the opaque tray picture and the hicolor application icons.

Run by hand when the picture changes; the PNG files are committed."""
import math
import struct
import zlib
from pathlib import Path

BACKGROUND = (16, 17, 20)
ACCENT = (232, 69, 60)
WHITE = (250, 250, 250)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, rows, alpha, extra_chunks=()):
    color_type = 6 if alpha else 2
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
    for kind, data in extra_chunks:
        out += chunk(kind, data)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def coverage(size, x, y):
    """How much of the accent disc and the white wave mark covers pixel (x, y), 4x4 supersampled."""
    disc = mark = 0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size * 2 - 1
            v = (y + (sy + 0.5) / 4) / size * 2 - 1
            r = math.hypot(u, v)
            if r <= 0.92:
                disc += 1
                # Three arcs of a radio wave over a dot, opening upwards.
                cx, cy = 0.0, 0.42
                d = math.hypot(u - cx, v - cy)
                ang = math.atan2(v - cy, u - cx)
                upward = -2.45 < ang < -0.69
                if d < 0.13 or (upward and any(abs(d - ring) < 0.075 for ring in (0.36, 0.6, 0.84))):
                    mark += 1
    return disc / 16, mark / 16


def mix(a, b, t):
    return tuple(round(a[i] * (1 - t) + b[i] * t) for i in range(3))


def draw(size, alpha):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            disc, mark = coverage(size, x, y)
            color = mix(ACCENT, WHITE, mark / disc) if disc else ACCENT
            if alpha:
                row += list(color) + [round(255 * disc)]
            else:
                row += list(mix(BACKGROUND, color, disc))
        rows.append(row)
    return rows


def tray_chunks():
    # sRGB perceptual, the sRGB primaries, and a minimal big-endian Exif block naming no data.
    chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    exif = b"MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00"
    return [(b"sRGB", b"\x00"), (b"cHRM", chrm), (b"eXIf", exif)]


def main():
    here = Path(__file__).resolve().parent.parent / "icons"
    here.mkdir(exist_ok=True)
    (here / "tray-32x32.png").write_bytes(png(32, 32, draw(32, False), False, tray_chunks()))
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        (here / name).write_bytes(png(size, size, draw(size, True), True))


if __name__ == "__main__":
    main()
