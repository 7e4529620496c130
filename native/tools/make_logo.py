#!/usr/bin/env python3
"""Draws the station logo: src/assets/radio-velkaroth-logo.png.

A dark round badge with a red rim, a white "V" and a red broadcast mark above it. 900 x 900,
8-bit RGBA, not interlaced. Shapes are signed distance fields, so one sample per pixel gives
smooth edges. Standard library only; run it from anywhere:

    python3 native/tools/make_logo.py [output.png]
"""

import math
import os
import struct
import sys
import zlib

SIZE = 900
CENTER = (450.0, 450.0)
BADGE_RADIUS = 440.0
RIM_RADIUS = 410.0
RIM_WIDTH = 22.0
V_LEFT_TOP = (292.0, 300.0)
V_RIGHT_TOP = (608.0, 300.0)
V_BOTTOM = (450.0, 700.0)
V_WIDTH = 74.0
DOT_CENTER = (450.0, 252.0)
DOT_RADIUS = 36.0
ARC_RADII = (96.0, 162.0)
ARC_WIDTH = 26.0
ARC_HALF_SPAN = math.radians(48.0)

RED_RIM = (0xC4, 0x1E, 0x3A)
RED_MARK = (0xE2, 0x34, 0x50)
V_TOP_COLOUR = (0xFA, 0xF7, 0xF4)
V_BOTTOM_COLOUR = (0xD9, 0xD2, 0xCE)
BADGE_INNER = (0x3E, 0x11, 0x19)
BADGE_OUTER = (0x10, 0x10, 0x13)


def coverage(distance):
    """Signed distance (negative inside) to pixel coverage."""
    return min(1.0, max(0.0, 0.5 - distance))


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def arc_distance(px, py, centre, radius, half_span):
    """Distance to an arc opening upwards, symmetric around the vertical."""
    cx, cy = centre
    dx, dy = px - cx, py - cy
    angle = math.atan2(dx, -dy)  # 0 = straight up
    if abs(angle) <= half_span:
        return abs(math.hypot(dx, dy) - radius)
    side = 1.0 if angle > 0 else -1.0
    ex = cx + side * radius * math.sin(half_span)
    ey = cy - radius * math.cos(half_span)
    return math.hypot(px - ex, py - ey)


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def over(dst, colour, alpha):
    """Premultiplied 'source over' of a straight colour with the given alpha."""
    r, g, b, a = dst
    k = 1.0 - alpha
    return (colour[0] * alpha + r * k, colour[1] * alpha + g * k, colour[2] * alpha + b * k, alpha + a * k)


def pixel(px, py):
    cx, cy = CENTER
    from_centre = math.hypot(px - cx, py - cy)
    badge = coverage(from_centre - BADGE_RADIUS)
    if badge <= 0.0:
        return (0, 0, 0, 0)

    t = min(1.0, math.hypot(px - cx, py - 380.0) / BADGE_RADIUS)
    out = over((0.0, 0.0, 0.0, 0.0), mix(BADGE_INNER, BADGE_OUTER, t * t), badge)

    rim = coverage(abs(from_centre - RIM_RADIUS) - RIM_WIDTH / 2)
    if rim > 0.0:
        out = over(out, RED_RIM, rim * badge)

    v = min(segment_distance(px, py, V_LEFT_TOP, V_BOTTOM), segment_distance(px, py, V_RIGHT_TOP, V_BOTTOM))
    v_alpha = coverage(v - V_WIDTH / 2)
    if v_alpha > 0.0:
        shade = min(1.0, max(0.0, (py - V_LEFT_TOP[1]) / (V_BOTTOM[1] - V_LEFT_TOP[1])))
        out = over(out, mix(V_TOP_COLOUR, V_BOTTOM_COLOUR, shade), v_alpha)

    mark = math.hypot(px - DOT_CENTER[0], py - DOT_CENTER[1]) - DOT_RADIUS
    for radius in ARC_RADII:
        mark = min(mark, arc_distance(px, py, DOT_CENTER, radius, ARC_HALF_SPAN) - ARC_WIDTH / 2)
    mark_alpha = coverage(mark)
    if mark_alpha > 0.0:
        out = over(out, RED_MARK, mark_alpha)

    r, g, b, a = out
    if a <= 0.0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(a * 255))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(row, previous):
    """Picks the PNG filter with the smallest sum of absolute residuals (the usual heuristic)."""
    bpp = 4
    candidates = []
    none = bytes(row)
    sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(len(row)))
    up = bytes((row[i] - previous[i]) & 0xFF for i in range(len(row)))
    avg = bytes(
        (row[i] - (((row[i - bpp] if i >= bpp else 0) + previous[i]) >> 1)) & 0xFF for i in range(len(row))
    )
    pae = bytes(
        (row[i] - paeth(row[i - bpp] if i >= bpp else 0, previous[i], previous[i - bpp] if i >= bpp else 0)) & 0xFF
        for i in range(len(row))
    )
    for kind, data in enumerate((none, sub, up, avg, pae)):
        cost = sum(v if v < 128 else 256 - v for v in data)
        candidates.append((cost, kind, data))
    _, kind, data = min(candidates)
    return bytes([kind]) + data


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    previous = bytes(SIZE * 4)
    raw = bytearray()
    for row in rows:
        raw += filter_row(row, previous)
        previous = row
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "src", "assets", "radio-velkaroth-logo.png")
    target = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default)
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            row += bytes(pixel(x + 0.5, y + 0.5))
        rows.append(bytes(row))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as out:
        out.write(encode_png(rows))
    print(target)


if __name__ == "__main__":
    main()
